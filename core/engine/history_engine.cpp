// Replaced versions of files kept in the folder's trash cache, and how long.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/history.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_settings.h"

namespace brimlo {

std::optional<uint32_t> Engine::history_days_for(const vault::FolderRecord& folder) const {
  const TrashSettings settings = load_settings_cache().settings.value_or(TrashSettings{});
  auto it = settings.folder_history.find(folder.folder_id.str());
  return engine::history_days_for(settings.history_days,
                                  it != settings.folder_history.end() ? std::optional(it->second) : std::nullopt);
}

Status Engine::history_record_replacements(const vault::FolderRecord& folder,
                                           std::vector<std::pair<manifest::FileState, uint64_t>> replaced) {
  if (replaced.empty() || folder.is_backup() || !history_days_for(folder)) return {};
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  const std::string& device = local_vault_.device_id.str();
  const std::string folder_hex = folder.folder_id.str();
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  std::vector<TrashEntry> entries;
  for (auto& [previous, clock] : replaced) {
    if (previous.deleted) continue;
    const bool restorable = std::all_of(previous.chunks.begin(), previous.chunks.end(), [&](const auto& c) {
      return !engine::folder3::block_copies3(*this, view, folder_hex, c.object.str()).empty();
    });
    if (!restorable) continue;
    entries.push_back(engine::trash::entry_of(std::move(previous), folder_hex, device, clock, now));
  }
  if (entries.empty()) return {};
  TrashCache cache = load_trash_cache(home_, folder.folder_id);
  for (TrashEntry& e : entries) cache.own_versions.push_back(std::move(e));
  return save_trash_cache(home_, folder.folder_id, cache);
}

}  // namespace brimlo
