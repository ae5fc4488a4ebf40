// The version history's settings and what its kept versions cost.
#include <set>

#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/folder_state.h"
#include "core/engine/history.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/trash_settings.h"
#include "core/engine/trash_view.h"

namespace brimlo {

namespace {

// One folder's kept versions: how many, what they hold, and the blocks they
// keep that its current files do not use, by storage.
engine::FolderHistory folder_history(Engine& e, const ledger3::LedgerView& view, const vault::FolderRecord& folder,
                                     int64_t now) {
  engine::FolderHistory out;
  out.folder = folder.name;
  out.folder_id = folder.folder_id.str();
  out.days = e.history_days_for(folder);
  // An unreadable state counts as an empty one.
  auto loaded = e.load_state<engine::FolderState>(folder.folder_id);
  const engine::FolderState state = loaded.ok() ? std::move(loaded).value() : engine::FolderState{};
  std::set<std::string> current;
  for (const auto* files : {&state.files, &state.pending_remote})
    for (const auto& [path, file] : *files)
      if (!file.deleted)
        for (const manifest::ChunkRef& c : file.chunks) current.insert(c.chunk.str());
  std::set<std::string> paths;
  std::set<std::string> seen;
  for (const TrashEntry& v : e.trash_sets(folder, now).kept_versions) {
    ++out.versions;
    out.bytes += v.size;
    paths.insert(v.path);
    for (const manifest::ChunkRef& c : v.chunks) {
      if (current.contains(c.chunk.str()) || !seen.insert(c.chunk.str()).second) continue;
      out.extra_bytes += c.size;
      for (const std::string& storage : engine::folder3::block_copies3(e, view, out.folder_id, c.object.str()))
        out.by_storage[storage] += c.size;
    }
  }
  out.files = paths.size();
  return out;
}

}  // namespace

Result<engine::HistoryStatus> Engine::history_status() {
  BRIMLO_TRY(trash_refresh(true));
  const TrashSettings settings = load_settings_cache().settings.value_or(TrashSettings{});
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  engine::HistoryStatus out;
  out.days = settings.history_days;
  out.storage = trash_storage_here();
  if (out.storage)
    for (const StorageSpec& spec : config_.storages)
      if (spec.name() == *out.storage) out.storage_cold = spec.is_cold();
  for (const auto& [id, days] : settings.folder_history) {
    const vault::FolderRecord* folder = keyring_.find(id);
    if (folder != nullptr && folder->live()) out.folder_days[folder->name] = days;
  }
  for (const vault::FolderRecord& folder : BRIMLO_TRY(trash_folders(std::nullopt))) {
    engine::FolderHistory f = folder_history(*this, view, folder, now);
    out.versions += f.versions;
    out.extra_bytes += f.extra_bytes;
    for (const auto& [storage, bytes] : f.by_storage) out.by_storage[storage] += bytes;
    out.folders.push_back(std::move(f));
  }
  return out;
}

Result<engine::HistoryStatus> Engine::history_set(const engine::HistoryChange& change) {
  if (local_vault_.member) return Error("a member device cannot change the owner's history settings");
  TrashSettings settings = BRIMLO_TRY(trash_settings_fresh());
  BRIMLO_TRY(engine::history_apply(settings, keyring_, change));
  BRIMLO_TRY(publish_trash_settings(std::move(settings)));
  return history_status();
}

}  // namespace brimlo
