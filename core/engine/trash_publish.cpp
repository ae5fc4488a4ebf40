// This device's trash of a folder published as its next trash record: the
// cache is first trimmed of what every device has had time to see expire,
// then a base or delta goes to the metadata storages when the trash changed.
#include <algorithm>
#include <set>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/publish.h"
#include "core/engine/members3.h"
#include "core/engine/trash3_io.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_view.h"
#include "core/hex.h"
#include "core/trash3/writer.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

constexpr int64_t kWeek = 604'800;
constexpr int kSealAttempts = 4;

// The digest of this device's own trash, to tell whether it changed since the last publication.
std::string state_hash(const TrashCache& cache) {
  const json::Value whole = cache.to_json();
  json::Value own = json::Value::array();
  for (const char* member : {"own", "own_removed", "own_versions"}) own.push_back(whole.at(member));
  const std::string text = json::compact(own);
  return hex::encode(crypto::blake3(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

Result<trash3::TrashSnapshot> own_snapshot(const TrashCache& cache) {
  trash3::TrashSnapshot snapshot;
  for (const TrashEntry& e : cache.own) {
    trash3::Entry entry = BRIMLO_TRY(engine::trash3_io::entry_to(e));
    snapshot.entries.insert_or_assign(entry.id, std::move(entry));
  }
  for (const TrashEntry& e : cache.own_versions) {
    trash3::Entry entry = BRIMLO_TRY(engine::trash3_io::entry_to(e));
    snapshot.versions.insert_or_assign(entry.id, std::move(entry));
  }
  for (const auto& [id, r] : cache.own_removed) {
    trash3::Removal removal{engine::trash3_io::lenient_bytes<16>(id), r.utc, r.restored, r.deleted_utc, r.lamport};
    snapshot.removals.insert_or_assign(removal.id, removal);
  }
  return snapshot;
}

}  // namespace

Result<bool> Engine::trash_publish(const vault::FolderRecord& folder, int64_t now) {
  if (folder.is_backup()) return false;
  std::set<std::string> let_go;
  if (!load_trash_cache(home_, folder.folder_id).own_versions.empty())
    for (const TrashEntry& e : trash_sets(folder, now).dropped_versions) let_go.insert(e.id);

  TrashCache cache = load_trash_cache(home_, folder.folder_id);
  const int64_t horizon = int64_t{trash_days_for(folder.folder_id)} * 86'400 + kWeek;
  std::erase_if(cache.own, [&](const TrashEntry& e) { return now >= e.deleted_utc + horizon; });
  std::erase_if(cache.own_removed, [&](const auto& r) { return now >= r.second.deleted_utc + horizon; });
  for (const std::string& id : let_go) cache.versions_gone.try_emplace(id, now);
  std::erase_if(cache.own_versions, [&](const TrashEntry& e) {
    auto gone = cache.versions_gone.find(e.id);
    return gone != cache.versions_gone.end() && let_go.contains(e.id) && gone->second + kWeek <= now;
  });
  std::erase_if(cache.versions_gone, [&](const auto& gone) {
    return std::none_of(cache.own_versions.begin(), cache.own_versions.end(),
                        [&](const TrashEntry& e) { return e.id == gone.first; });
  });

  const std::string hash = state_hash(cache);
  const bool nothing_ever =
      cache.published_hash.empty() && cache.own.empty() && cache.own_removed.empty() && cache.own_versions.empty();
  if (hash == cache.published_hash || nothing_ever) {
    BRIMLO_TRY(save_trash_cache(home_, folder.folder_id, cache));
    return false;
  }
  const OpenedStorages storages = BRIMLO_TRY(metadata_storages(false));
  if (storages.empty()) {
    BRIMLO_TRY(save_trash_cache(home_, folder.folder_id, cache));
    return false;
  }
  if (folder.key_hex.empty() && folder.epoch_keys.empty())
    return engine::no_folder_key(folder.name);
  const vault::FolderKeys keys = BRIMLO_TRY(folder.keys());
  const record::Id16 folder_id = BRIMLO_TRY(engine::bin(folder.folder_id.str()));
  const record::Id16 own = BRIMLO_TRY(engine::bin(local_vault_.device_id.str()));

  const trash3::TrashSnapshot current = BRIMLO_TRY(own_snapshot(cache));
  trash3::TrashWriter writer = cache.writer3 ? cache.writer3->writer(folder_id, own) : trash3::TrashWriter{};
  writer.folder = folder_id;
  writer.device = own;
  const uint64_t lamport = BRIMLO_TRY(tick());
  const record::StreamRef stream{record::Kind::Trash, folder_id, own, {}, {}};
  const uint64_t highest = BRIMLO_TRY(highest_seq3(storages, stream));
  if (highest > writer.seq) {
    writer.seq = highest;
    writer.force_base = true;
  }
  const record::KeyId key = record::KeyId::meta(folder_id, keys.current_epoch());
  for (int attempt = 0; attempt < kSealAttempts; ++attempt) {
    std::optional<trash3::Pending> pending;
    Status sealing = engine::folder3::with_folder_writer(*this, [&](const record::RecordWriter& records) -> Status {
      auto sealed = writer.seal(records, key, current, lamport, now);
      if (!sealed.ok()) return std::move(sealed).error();
      pending = std::move(sealed).value();
      return {};
    });
    BRIMLO_TRY(std::move(sealing));
    if (!pending) break;
    const record::SealedRecord& sealed = pending->sealed;
    if (!BRIMLO_TRY(put_record_parts3(storages, false, stream, sealed.seq, sealed.parts))) {
      writer.abandon(*pending);
      continue;
    }
    const ledger3::RecordPublished published = engine::folder3::announcement_of(sealed);
    writer.commit(std::move(*pending));
    BRIMLO_TRY(engine::folder3::queue_event(*this, ledger3::Event{published}));
    break;
  }
  cache.writer3 = engine::trash3_io::Writer3::of(writer);
  cache.published_utc = std::max(cache.published_utc + 1, now);
  cache.published_hash = hash;
  BRIMLO_TRY(save_trash_cache(home_, folder.folder_id, cache));
  return true;
}

}  // namespace brimlo
