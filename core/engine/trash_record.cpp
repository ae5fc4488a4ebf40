// Files deleted on this device become its trash entries of the folder.
#include <unordered_set>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/trash_cache.h"

namespace brimlo {

Status Engine::trash_record_deletions(const vault::FolderRecord& folder, const engine::FolderState& state,
                                      std::vector<engine::trash::Deletion> deletions) {
  if (deletions.empty() || folder.is_backup()) return {};
  // Content still in the folder under another path was moved or copied, not lost.
  std::unordered_set<std::string> live;
  for (const auto& [path, file] : state.files)
    if (!file.deleted) live.insert(file.content_hash);
  const std::string& device = local_vault_.device_id.str();
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  TrashCache cache = load_trash_cache(home_, folder.folder_id);
  size_t added = 0;
  for (auto& [previous, clock] : deletions) {
    if (previous.deleted || live.contains(previous.content_hash)) continue;
    cache.own.push_back(engine::trash::entry_of(std::move(previous), folder.folder_id.str(), device, clock, now));
    ++added;
  }
  if (added == 0) return {};
  return save_trash_cache(home_, folder.folder_id, cache);
}

}  // namespace brimlo
