#include "core/engine/folder3/publish.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/blockmap/shared_table.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/records3_io.h"
#include "core/log.h"
#include "core/manifest3/writer.h"
#include "core/membership3/keys.h"
#include "core/membership3/store.h"
#include "core/record/store.h"

namespace brimlo::engine::folder3 {

namespace {

constexpr int kManifestAttempts = 4;

// Runs `work` with a record writer of this device that also holds the keys of the folders held here.
template <typename Work>
auto folder_writer(Engine& e, Work&& work) -> decltype(work(std::declval<const record::RecordWriter&>())) {
  const auto own = BRIMLO_TRY(bin(e.local_vault().device_id.str()));
  membership3::VaultKeys held;
  for (const auto& [epoch, key] : e.vault_epochs().keys) held.insert(epoch, key.clone());
  const membership3::GrantedKeys granted = BRIMLO_TRY(folder_keys3(e));
  membership3::KeyRing keys(held, own);
  keys.granted = &granted;
  // The writer lives only for this call; the engine keeps the key.
  std::shared_ptr<const crypto::SigningKey> signing(std::shared_ptr<const void>(), &e.device_keys().signing);
  return records3_io::with_writer3(e.local_vault().vault_id.str(), e.local_vault().device_id.str(), keys,
                                   std::move(signing), std::forward<Work>(work));
}

}  // namespace

ledger3::RecordPublished announcement_of(const record::SealedRecord& sealed) {
  ledger3::RecordPublished published;
  published.kind = static_cast<uint8_t>(sealed.kind);
  published.scope = sealed.scope;
  published.seq = sealed.seq;
  published.base = sealed.base;
  published.parts = sealed.part_count;
  published.body_hash = sealed.hash;
  published.size = sealed.bytes;
  return published;
}

Status queue_event(Engine& e, ledger3::Event event) {
  Core3& core = e.ledger3().core();
  core.pending.push_back(std::move(event));
  return write_pending3(e.home(), core.pending);
}

Status with_folder_writer(Engine& e, const std::function<Status(const record::RecordWriter&)>& work) {
  return folder_writer(e, work);
}

Result<std::optional<manifest3::Files>> file_list(const LocalFolder& folder, const manifest3::FolderManifests& cache,
                                                  const record::Id16& own) {
  manifest3::Files out;
  for (const auto& [path, state] : folder.files) {
    auto it = folder.indexed.find(state.path);
    const bool held = !state.deleted && it != folder.indexed.end() && it->second == state.content_hash;
    auto entry = BRIMLO_TRY(manifest3::FileEntry::from_state(state, held));
    out.insert_or_assign(path, std::move(entry));
  }
  const auto mine = cache.views.find(own);
  if (folder.deletions_deferred) {
    if (out.empty() && folder.published_seq == 0 && folder.seen_nothing) return std::nullopt;
    if (mine != cache.views.end())
      for (const auto& [path, entry] : mine->second.files) out.try_emplace(path, entry);
  }
  if (mine != cache.views.end() && mine->second.files == out) return std::nullopt;
  return out;
}

Result<std::optional<uint64_t>> publish_manifest(Engine& e, const record::Id16& folder, uint32_t epoch,
                                                 const LocalFolder& state) {
  const auto metadata = BRIMLO_TRY(e.metadata_storages(false));
  if (metadata.empty()) return std::optional<uint64_t>();
  const auto own = record::parse_id16(e.local_vault().device_id.str());
  if (!own) return Error("a device id is 16 bytes");
  auto cache = load_manifests(e.home(), folder);
  auto files = BRIMLO_TRY(file_list(state, cache, *own));
  if (!files) return std::optional<uint64_t>();
  const auto view = BRIMLO_TRY(e.ledger3().view3());

  manifest3::ManifestWriter writer;
  writer.folder = folder;
  writer.device = *own;
  if (auto mine = cache.views.find(*own); mine != cache.views.end()) {
    writer.seq = mine->second.seq;
    writer.base = mine->second.base;
    writer.prev = mine->second.hash;
    writer.files = mine->second.files;
  }
  const auto stream = view.streams.find({static_cast<uint8_t>(record::Kind::Manifest), folder, *own});
  if (stream != view.streams.end()) {
    if (const auto base = stream->second.base_record()) {
      if (auto b = stream->second.announced.find(base->seq); b != stream->second.announced.end())
        writer.base_bytes = b->second.size;
      for (auto it = stream->second.announced.upper_bound(base->seq); it != stream->second.announced.end(); ++it)
        writer.delta_bytes += it->second.size;
    }
  }
  const uint64_t lamport = BRIMLO_TRY(e.tick());
  const int64_t created = std::max<int64_t>(util::now_utc(), 0);
  const record::KeyId key = record::KeyId::meta(folder, epoch);
  const record::StreamRef ref{record::Kind::Manifest, folder, *own, {}, {}};
  const uint64_t highest = BRIMLO_TRY(e.highest_seq3(metadata, ref));
  if (highest > writer.seq) {
    writer.seq = highest;
    writer.needs_base = true;
  }

  for (int attempt = 0; attempt < kManifestAttempts; ++attempt) {
    auto pending = BRIMLO_TRY(folder_writer(e, [&](const record::RecordWriter& records) {
      return writer.seal(records, key, *files, lamport, created);
    }));
    if (!pending) return std::optional<uint64_t>();
    const auto& sealed = pending->sealed;
    if (!BRIMLO_TRY(e.put_record_parts3(metadata, false, ref, sealed.seq, sealed.parts))) {
      writer.seq = std::max(writer.seq, sealed.seq);
      writer.prev = {};
      writer.needs_base = true;
      continue;
    }
    const uint64_t seq = sealed.seq;
    const ledger3::RecordPublished published = announcement_of(sealed);
    writer.commit(std::move(*pending));
    manifest3::WriterView mine;
    mine.device = *own;
    mine.seq = writer.seq;
    mine.base = writer.base;
    mine.hash = writer.prev;
    mine.lamport = lamport;
    mine.created_utc = created;
    mine.files = writer.files;
    cache.insert_view(std::move(mine));
    BRIMLO_TRY(queue_event(e, ledger3::Event{published}));
    BRIMLO_TRY(save_manifests(e.home(), folder, cache));
    return std::optional<uint64_t>(seq);
  }
  return std::optional<uint64_t>();
}

Status publish_map3(Engine& e, const record::Id16& folder, uint32_t epoch,
                    std::span<const blockmap::WrittenPack> written, const ledger3::LedgerView& view) {
  if (written.empty()) return {};
  const uint64_t lamport = BRIMLO_TRY(e.tick());
  const auto own = BRIMLO_TRY(bin(e.local_vault().device_id.str()));
  auto table = BRIMLO_TRY(e.table3(folder));
  const auto metadata = BRIMLO_TRY(e.metadata_storages(false));
  std::vector<Storage*> targets;
  for (const auto& [spec, storage] : metadata) targets.push_back(storage.get());

  uint64_t floor = 0;
  if (!targets.empty()) {
    const membership3::NoKeys no_keys;
    const membership3::NoTrust no_trust;
    const auto vault = BRIMLO_TRY(bin(e.local_vault().vault_id.str()));
    const record::Acceptor lister(no_keys, no_trust, vault);
    const record::StreamRef stream{record::Kind::BlockMap, folder, own, {}, {}};
    floor = BRIMLO_TRY(record::RecordStore(*targets.front(), lister).highest_seq(stream));
  }
  auto writer = blockmap::MapWriter::from_view(folder, own, epoch, view, floor);

  std::vector<ledger3::Event> events;
  Status published_here = folder_writer(e, [&](const record::RecordWriter& records) -> Status {
    // Held from the write through the apply: readers never see a record
    // that is published but not yet in the table.
    auto writing = table->write();
    auto published = BRIMLO_TRY(writer.publish(records, targets, written, lamport, &writing.table, view));
    std::vector<std::string> names;
    uint16_t parts = 0;
    for (const auto& event : published.events)
      if (const auto* p = std::get_if<ledger3::RecordPublished>(&event.v)) parts = p->parts;
    const record::StreamRef ref{record::Kind::BlockMap, folder, own, {}, {}};
    for (uint16_t part = 0; part < parts; ++part)
      if (auto name = ref.part_name(published.body.seq, part)) names.push_back(std::move(*name));
    for (const auto& name : e.down_storages_left_out(metadata, false)) e.health().queue_heal(name, names);
    BRIMLO_TRY(published.apply_to(writing.table, [](const crypto::Hash32&) { return true; }));
    events = std::move(published.events);
    return {};
  });
  if (!published_here.ok()) return published_here;
  Core3& core = e.ledger3().core();
  for (auto& event : events) core.pending.push_back(std::move(event));
  return write_pending3(e.home(), core.pending);
}

}  // namespace brimlo::engine::folder3
