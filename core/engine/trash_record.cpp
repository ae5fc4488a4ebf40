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
    TrashEntry e;
    e.id = engine::trash::entry_id(folder.folder_id.str(), previous.path, device, clock);
    e.path = std::move(previous.path);
    e.size = previous.size;
    e.mtime = previous.mtime;
    e.content_hash = std::move(previous.content_hash);
    e.chunks = std::move(previous.chunks);
    e.deleted_utc = now;
    e.deleted_by = device;
    e.clock = clock;
    if (!previous.modified_by.empty()) e.author = previous.modified_by;
    cache.own.push_back(std::move(e));
    ++added;
  }
  if (added == 0) return {};
  return save_trash_cache(home_, folder.folder_id, cache);
}

}  // namespace brimlo
