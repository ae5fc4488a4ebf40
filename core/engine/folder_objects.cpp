#include "core/engine/folder_objects.h"

#include <unordered_set>

#include "core/engine/folder_state.h"
#include "core/vault/keyring.h"

namespace brimlo::engine {

std::vector<std::pair<Id, uint64_t>> live_objects(const FolderState& state) {
  std::vector<std::pair<Id, uint64_t>> out;
  std::unordered_set<std::string> seen;
  for (const auto& [path, file] : state.files) {
    if (file.deleted) continue;
    for (const auto& c : file.chunks)
      if (seen.insert(c.object.str()).second) out.emplace_back(c.object, c.size);
  }
  return out;
}

bool holds_folder_key(const vault::FolderRecord& record) {
  return !record.key_hex.empty() || !record.epoch_keys.empty();
}

}  // namespace brimlo::engine
