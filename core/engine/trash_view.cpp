#include "core/engine/trash_view.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/engine/engine.h"
#include "core/engine/history.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_settings.h"

namespace brimlo {

namespace {

// The history days versions already recorded are judged by: the folder's
// when history is on there, else the vault's (0 reads as the default).
uint32_t version_days(const TrashSettings& settings, const Id& folder) {
  std::optional<uint32_t> folder_days;
  if (auto it = settings.folder_history.find(folder.str()); it != settings.folder_history.end())
    folder_days = it->second;
  if (auto days = engine::history_days_for(settings.history_days, folder_days)) return *days;
  if (settings.history_days == 0) return engine::kDefaultHistoryDays;
  return std::min(settings.history_days, engine::kMaxHistoryDays);
}

}  // namespace

TrashSets Engine::trash_sets(const vault::FolderRecord& folder, int64_t now) const {
  const TrashCache cache = load_trash_cache(home_, folder.folder_id);
  const int64_t days = trash_days_for(folder.folder_id);

  std::unordered_map<std::string, bool> all_restored;
  for (const auto& [id, removal] : cache.own_removed) all_restored[id] = removal.restored;
  std::map<std::string, TrashEntry> entries;
  std::map<std::string, TrashEntry> versions;
  for (const TrashEntry& e : cache.own) entries.insert_or_assign(e.id, e);
  for (const TrashEntry& e : cache.own_versions) versions.insert_or_assign(e.id, e);

  for (const auto& [device, trash] : cache.remote) {
    if (device_cache_.revoked.contains(device)) continue;
    for (const TrashEntry& e : trash.versions) versions.try_emplace(e.id, e);
    // A member device's purges do not reach a full device's trash.
    const bool from_member = device_cache_.members.contains(Id::from_text_unchecked(device));
    if (local_vault_.member || !from_member) {
      for (const auto& [id, removal] : trash.removed) {
        auto [flag, added] = all_restored.try_emplace(id, removal.restored);
        if (!added) flag->second = flag->second && removal.restored;
      }
    }
    for (const TrashEntry& e : trash.entries) entries.try_emplace(e.id, e);
  }

  TrashSets sets;
  const TrashSettings settings = load_settings_cache().settings.value_or(TrashSettings{});
  const uint32_t h = version_days(settings, folder.folder_id);
  std::map<std::string, std::vector<const TrashEntry*>> by_path;
  for (const auto& [id, e] : versions) by_path[e.path].push_back(&e);
  for (const auto& [path, group] : by_path) {
    std::vector<engine::VersionKey> keys;
    for (const TrashEntry* e : group) keys.push_back({e->deleted_utc, e->clock, e->id});
    const std::vector<bool> kept = engine::history_kept(keys, now, h);
    for (size_t i = 0; i < group.size(); ++i) {
      const bool keep = kept[i] && !cache.queued.contains(group[i]->id);
      (keep ? sets.kept_versions : sets.dropped_versions).push_back(*group[i]);
    }
  }
  for (const auto& [id, e] : entries) {
    if (auto flag = all_restored.find(id); flag != all_restored.end())
      (flag->second ? sets.restored : sets.gone).push_back(e);
    else
      (now < e.deleted_utc + days * 86'400 ? sets.live : sets.gone).push_back(e);
  }
  std::stable_sort(sets.kept_versions.begin(), sets.kept_versions.end(), [](const auto& a, const auto& b) {
    return std::tie(a.deleted_utc, a.clock, a.id) > std::tie(b.deleted_utc, b.clock, b.id);
  });
  std::stable_sort(sets.live.begin(), sets.live.end(), [](const auto& a, const auto& b) {
    if (a.deleted_utc != b.deleted_utc) return a.deleted_utc > b.deleted_utc;
    return a.path < b.path;
  });
  return sets;
}

}  // namespace brimlo
