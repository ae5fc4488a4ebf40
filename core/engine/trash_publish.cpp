// Publishing this device's trash of a folder: the cache is trimmed of what
// every device has had time to see expire, and when what is left differs from
// what was last published, one new record of the stream goes to the metadata
// storages, its announcement waiting for the caller's ledger commit.
#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/publish.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/members3.h"
#include "core/engine/membership_devices.h"
#include "core/engine/trash3_io.h"
#include "core/engine/trash_cache.h"
#include "core/hex.h"
#include "core/json_write.h"
#include "core/record/kinds.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;
constexpr int kAttempts = 4;

std::string state_hash(const TrashCache& cache) {
  json::Value removed = json::Value::object();
  for (const auto& [id, r] : cache.own_removed) removed[id] = r.to_json();
  json::Value all = json::Value::array();
  all.push_back(json::array_of(cache.own));
  all.push_back(std::move(removed));
  all.push_back(json::array_of(cache.own_versions));
  const std::string text = all.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  return hex::encode(crypto::blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

}  // namespace

Result<bool> Engine::trash_publish(const vault::FolderRecord& record, int64_t now) {
  if (record.is_backup()) return false;
  // Versions the history lets go: none are known to this device yet, so own
  // versions are kept and only stale marks are cleared.
  const std::set<std::string> dropped_versions;
  TrashCache cache = load_trash_cache(home_, record.folder_id);
  const int64_t horizon = static_cast<int64_t>(trash_days_for(record.folder_id)) * kDay + kWeek;
  std::erase_if(cache.own, [&](const TrashEntry& e) { return now >= e.deleted_utc + horizon; });
  std::erase_if(cache.own_removed, [&](const auto& r) { return now >= r.second.deleted_utc + horizon; });
  for (const std::string& id : dropped_versions) cache.versions_gone.try_emplace(id, now);
  std::erase_if(cache.own_versions, [&](const TrashEntry& v) {
    auto gone = cache.versions_gone.find(v.id);
    return gone != cache.versions_gone.end() && dropped_versions.contains(v.id) && gone->second + kWeek <= now;
  });
  std::erase_if(cache.versions_gone, [&](const auto& g) {
    return std::none_of(cache.own_versions.begin(), cache.own_versions.end(),
                        [&](const TrashEntry& v) { return v.id == g.first; });
  });

  const std::string hash = state_hash(cache);
  const bool empty = cache.own.empty() && cache.own_removed.empty() && cache.own_versions.empty();
  if (hash == cache.published_hash || (cache.published_hash.empty() && empty)) {
    BRIMLO_TRY(save_trash_cache(home_, record.folder_id, cache));
    return false;
  }
  const OpenedStorages metadata = BRIMLO_TRY(metadata_storages(false));
  if (metadata.empty()) {
    BRIMLO_TRY(save_trash_cache(home_, record.folder_id, cache));
    return false;
  }
  const vault::FolderKeys keys = BRIMLO_TRY(engine::folder_keys(record));
  const auto folder = record::parse_id16(record.folder_id.str());
  if (!folder) return Error::fmt("id {} is not 16 bytes of hex", record.folder_id.str());
  const record::Id16 device = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));

  trash3::TrashSnapshot snapshot;
  for (const TrashEntry& e : cache.own) {
    auto entry = BRIMLO_TRY(engine::trash3_io::entry_to(e));
    snapshot.entries.insert_or_assign(entry.id, std::move(entry));
  }
  for (const TrashEntry& v : cache.own_versions) {
    auto entry = BRIMLO_TRY(engine::trash3_io::entry_to(v));
    snapshot.versions.insert_or_assign(entry.id, std::move(entry));
  }
  for (const auto& [id, r] : cache.own_removed) {
    trash3::Removal removal;
    removal.id = engine::trash3_io::lenient_bytes<16>(id);
    removal.utc = r.utc;
    removal.restored = r.restored;
    removal.deleted_utc = r.deleted_utc;
    removal.lamport = r.lamport;
    snapshot.removals.insert_or_assign(removal.id, removal);
  }
  trash3::TrashWriter writer = cache.writer3 ? cache.writer3->writer(*folder, device) : trash3::TrashWriter{};
  writer.folder = *folder;
  writer.device = device;
  const uint64_t lamport = BRIMLO_TRY(tick());
  const record::StreamRef stream{record::Kind::Trash, *folder, device, {}, {}};
  const uint64_t highest = BRIMLO_TRY(highest_seq3(metadata, stream));
  if (highest > writer.seq) {
    writer.seq = highest;
    writer.force_base = true;
  }
  const record::KeyId key = record::KeyId::meta(*folder, keys.current_epoch());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<trash3::Pending> pending;
    Status sealing = engine::folder3::with_folder_writer(*this, [&](const record::RecordWriter& records) -> Status {
      auto sealed = writer.seal(records, key, snapshot, lamport, now);
      if (!sealed.ok()) return std::move(sealed).error();
      pending = std::move(sealed).value();
      return {};
    });
    BRIMLO_TRY(std::move(sealing));
    if (!pending) break;
    const record::SealedRecord& sealed = pending->sealed;
    if (!BRIMLO_TRY(put_record_parts3(metadata, false, stream, sealed.seq, sealed.parts))) {
      writer.abandon(*pending);
      continue;
    }
    ledger3::RecordPublished published;
    published.kind = static_cast<uint8_t>(record::Kind::Trash);
    published.scope = *folder;
    published.seq = sealed.seq;
    published.base = sealed.base;
    published.parts = sealed.part_count;
    published.body_hash = sealed.hash;
    published.size = sealed.bytes;
    writer.commit(std::move(*pending));
    ledger3().core().pending.push_back(ledger3::Event{published});
    BRIMLO_TRY(engine::write_pending3(home_, ledger3().core().pending));
    break;
  }
  cache.writer3 = engine::trash3_io::Writer3::of(writer);
  cache.published_utc = std::max(cache.published_utc + 1, now);
  cache.published_hash = hash;
  BRIMLO_TRY(save_trash_cache(home_, record.folder_id, cache));
  return true;
}

}  // namespace brimlo
