// Removing a folder from the vault: the removal published in the membership
// records, the local half (forgetting it here) and, on request, the storage
// half (purging its packs and records).
#include <system_error>

#include "core/activity.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/membership3/session.h"
#include "core/packs.h"
#include "core/storage.h"

namespace brimlo {

namespace {

// The per-folder record prefixes a purge lists, in this order.
constexpr std::string_view kFolderPrefixes[] = {"manifests", "maps",   "trash",     "access",
                                                "notes",     "thumbs", "snapshots", "vault/strongroom"};

// Per-folder files of other subsystems that go with the folder.
std::filesystem::path notes_state(const std::filesystem::path& home, const Id& folder) {
  return home / "state" / "notes" / (folder.str() + ".json");
}

}  // namespace

Result<uint64_t> Engine::remove_folder(std::string_view folder, bool purge) {
  return engine::logged_on_with<uint64_t>(
      "remove folder", folder,
      [&]() -> Result<uint64_t> {
        if (local_vault_.member) return Error("a member device cannot remove the owner's folders");
        const vault::FolderRecord* found = keyring_.find(folder);
        if (!found) return Error::fmt("unknown folder {}", folder);
        const vault::FolderRecord record = *found;
        const record::Id16 fid = BRIMLO_TRY(engine::bin(record.folder_id.str()));
        const auto when = static_cast<int64_t>(engine::now_secs());
        {
          auto opened = BRIMLO_TRY(metadata_storages(false));
          if (opened.empty() && !member_storages_left_out(0))
            return Error("this device has no storage to publish the removal to");
        }
        // The removal must reach a storage: a folder removed only here would come back.
        auto ran = BRIMLO_TRY(run_session([&](membership3::Membership& m) { return m.remove_folder(fid); }));
        if (!ran) return Error("this device has no storage to publish the removal to");
        if (!purge) {
          BRIMLO_TRY(forget_folder(record, when));
          return uint64_t{0};
        }
        auto [pack_count, record_count] = BRIMLO_TRY(purge_folder(fid, record.name));
        BRIMLO_TRY(forget_folder(record, when));
        std::error_code ec;
        std::filesystem::remove(trash_cache_path(home_, record.folder_id), ec);
        std::filesystem::remove_all(home_ / "trash" / record.folder_id.str(), ec);
        return pack_count + record_count;
      },
      [](uint64_t n) { return json::Value(n); });
}

Status Engine::forget_folder(const vault::FolderRecord& record, int64_t removed_utc) {
  BRIMLO_TRY(detach_mount(record));
  std::error_code ec;
  std::filesystem::remove(notes_state(home_, record.folder_id), ec);
  if (std::erase_if(config_.backups, [&](const vault::BackupSource& b) { return b.folder_id == record.folder_id.str(); }))
    BRIMLO_TRY(config_.save(home_));
  if (auto it = keyring_.folders.find(record.folder_id); it != keyring_.folders.end())
    it->second.removed_utc = std::max<int64_t>(removed_utc, 1);
  BRIMLO_TRY(keyring_.save(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
  return note_written();
}

Result<std::pair<uint64_t, uint64_t>> Engine::purge_folder(const record::Id16& folder, std::string_view name) {
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  std::vector<ledger3::Hash32> scoped;
  for (const auto& [pack, rec] : view.packs)
    if (view.pack_folder(pack) == folder) scoped.push_back(pack);

  OpenedStorages opened = BRIMLO_TRY(open_storages(true));
  const std::string fid = hex::encode(folder);
  std::vector<std::pair<Storage*, std::string>> objects;
  for (auto& [spec, storage] : opened) {
    if (std::holds_alternative<StorageSpec::Pool>(spec.v)) continue;  // a pool keeps no records
    for (std::string_view prefix : kFolderPrefixes)
      for (std::string& key : BRIMLO_TRY(storage->list(fmt::format("{}/{}/", prefix, fid))))
        objects.emplace_back(storage.get(), std::move(key));
  }

  auto task = activity::start("folder_purge", std::string(name), objects.size() + opened.size() * scoped.size(),
                              activity::Unit::Items);
  std::vector<std::pair<Storage*, std::string>> found;
  for (auto& [spec, storage] : opened) {
    for (const ledger3::Hash32& pack : scoped) {
      std::string key = packs::pack_key(hex::encode(pack));
      auto there = storage->exists(key);
      if (!there.ok() || !*there) continue;  // a failed check counts as absent
      ledger3().core().pending.push_back(ledger3::Event{ledger3::PackDropped{{spec.name(), pack}}});
      found.emplace_back(storage.get(), std::move(key));
    }
  }
  BRIMLO_TRY(commit3());

  uint64_t packs_deleted = 0;
  for (const auto& [storage, key] : found) {
    BRIMLO_TRY(storage->remove(key));
    ++packs_deleted;
    task.task().add(1);
  }
  uint64_t records_deleted = 0;
  for (const auto& [storage, key] : objects) {
    BRIMLO_TRY(storage->remove(key));
    ++records_deleted;
    task.task().add(1);
  }
  return std::make_pair(packs_deleted, records_deleted);
}

}  // namespace brimlo
