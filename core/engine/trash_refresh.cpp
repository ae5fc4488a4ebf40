// The other devices' trash of every folder, read from their trash record
// streams on the storages and kept in each folder's trash cache; and the
// folders a trash operation works on.
#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/trash3_io.h"
#include "core/engine/trash_cache.h"
#include "core/hex.h"
#include "core/ledger3/record_streams.h"
#include "core/log.h"
#include "core/record/store.h"
#include "core/trash3/reader.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

constexpr int64_t kReadWindow = 600;

namespace io = engine::trash3_io;

// The folder's other devices as the cache last held them.
Result<trash3::FolderTrash> held_trash(const TrashCache& cache, const record::Id16& folder) {
  trash3::FolderTrash held;
  held.folder = folder;
  for (const auto& [hex_id, applied] : cache.remote3) {
    const auto device = record::parse_id16(hex_id);
    if (!device) continue;
    trash3::DeviceTrash d;
    d.device = *device;
    d.hash = io::lenient_bytes<32>(applied.hash);
    d.seq = applied.seq;
    d.base = applied.base;
    d.lamport = applied.lamport;
    d.created_utc = applied.created_utc;
    for (const trash3::Removal& r : applied.removals) d.snapshot.removals.insert_or_assign(r.id, r);
    if (auto remote = cache.remote.find(hex_id); remote != cache.remote.end()) {
      for (const TrashEntry& e : remote->second.entries) {
        trash3::Entry entry = BRIMLO_TRY(io::entry_to(e));
        d.snapshot.entries.insert_or_assign(entry.id, std::move(entry));
      }
      for (const TrashEntry& e : remote->second.versions) {
        trash3::Entry entry = BRIMLO_TRY(io::entry_to(e));
        d.snapshot.versions.insert_or_assign(entry.id, std::move(entry));
      }
    }
    held.insert(std::move(d));
  }
  return held;
}

// Writes back the devices whose stream moved; entries that are not the
// writer's own well-formed deletions are dropped.
void write_back(const trash3::FolderTrash& read, const std::string& folder, TrashCache& cache) {
  for (const auto& [device, d] : read.devices) {
    const std::string id = record::hex16(device);
    if (auto was = cache.remote3.find(id); was != cache.remote3.end() && was->second.seq == d.seq) continue;
    RemoteTrash remote;
    remote.written_utc = d.created_utc;
    auto take = [&](const std::map<trash3::Id16, trash3::Entry>& from, std::vector<TrashEntry>& to) {
      for (const auto& [eid, e] : from) {
        TrashEntry entry = io::entry_from3(e);
        if (engine::trash::entry_valid(entry, folder, id)) to.push_back(std::move(entry));
      }
    };
    take(d.snapshot.entries, remote.entries);
    take(d.snapshot.versions, remote.versions);
    io::Applied3 applied{d.seq, d.base, hex::encode(d.hash), d.lamport, d.created_utc, {}};
    for (const auto& [rid, r] : d.snapshot.removals) {
      remote.removed.insert_or_assign(record::hex16(rid), TrashRemoval{r.utc, id, r.restored, r.deleted_utc, r.lamport});
      applied.removals.push_back(r);
    }
    cache.remote.insert_or_assign(id, std::move(remote));
    cache.remote3.insert_or_assign(id, std::move(applied));
  }
}

}  // namespace

Status Engine::trash_refresh(bool force) {
  if (removal_) return {};
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  OpenedStorages storages = BRIMLO_TRY(metadata_storages(false));
  std::erase_if(storages, [](const auto& opened) { return engine::is_carrier(opened.first); });
  if (storages.empty()) return {};
  if (force) BRIMLO_TRY(pull_ledger_once());
  BRIMLO_TRY(trash_read_settings(storages, force, now));

  for (const auto& [listed, place] : folders()) {
    auto keyed = with_key(listed);
    if (!keyed.ok()) continue;
    const vault::FolderRecord& folder = *keyed;
    TrashCache cache = load_trash_cache(home_, folder.folder_id);
    if (!force && now - cache.read_utc < kReadWindow) continue;
    if (folder.key_hex.empty() && folder.epoch_keys.empty())
      return engine::no_folder_key(folder.name);
    BRIMLO_TRY(folder.keys());
    const record::Id16 folder_id = BRIMLO_TRY(engine::bin(folder.folder_id.str()));
    const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
    trash3::FolderTrash trash = BRIMLO_TRY(held_trash(cache, folder_id));
    const record::Id16 own = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));
    BRIMLO_TRY(engine::bin(local_vault_.vault_id.str()));

    record::RecordsRefused tally;
    const ledger3::RecordStreams streams(view);
    Status read = engine::folder3::with_acceptor(*this, view, [&](const record::Acceptor& acceptor) -> Status {
      for (const auto& [spec, storage] : storages) {
        const record::RecordStore store(*storage, acceptor);
        const auto report = BRIMLO_TRY(trash.pull(store, streams, own, tally));
        for (const auto& refused : report.refused)
          log::warn(engine::kLogTarget, "trash record refused: {}", refused.display());
      }
      return {};
    });
    if (!read.ok()) return read;
    engine::folder3::note_refused(*this, tally);
    write_back(trash, folder.folder_id.str(), cache);
    cache.read_utc = now;
    BRIMLO_TRY(save_trash_cache(home_, folder.folder_id, cache));
  }
  return {};
}

Result<std::vector<vault::FolderRecord>> Engine::trash_folders(std::optional<std::string_view> name) const {
  std::vector<vault::FolderRecord> out;
  if (name) {
    const vault::FolderRecord* found = keyring_.find(*name);
    if (!found || !found->live() || found->is_backup()) return Error::fmt("unknown folder {}", *name);
    out.push_back(BRIMLO_TRY(with_key(*found)));
    return out;
  }
  for (const auto& [listed, place] : folders())
    if (auto keyed = with_key(listed); keyed.ok()) out.push_back(std::move(keyed).value());
  return out;
}

std::vector<std::pair<record::Id16, uint64_t>> Engine::trash_applied(const vault::FolderRecord& folder) const {
  const TrashCache cache = load_trash_cache(home_, folder.folder_id);
  std::vector<std::pair<record::Id16, uint64_t>> out;
  for (const auto& [id, applied] : cache.remote3)
    if (auto device = record::parse_id16(id)) out.emplace_back(*device, applied.seq);
  if (cache.writer3)
    if (auto own = record::parse_id16(local_vault_.device_id.str())) out.emplace_back(*own, cache.writer3->seq);
  return out;
}

}  // namespace brimlo
