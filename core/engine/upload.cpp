// The upload of a folder's missing blocks: every chunk of every live file is
// checked against the storages that should hold it; those some storage lacks
// are read again, sealed and handed to the pipeline, which packs and writes
// them in parallel. The calling thread reads, seals and records every outcome.
#include <algorithm>
#include <cstring>

#include "core/activity.h"
#include "core/blockmap/shared_table.h"
#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/membership_devices.h"
#include "core/engine/members3.h"
#include "core/engine/push_report.h"
#include "core/engine/quotas.h"
#include "core/engine/scan.h"
#include "core/engine/upload.h"
#include "core/engine/write_targets.h"
#include "core/hex.h"
#include "core/io/reader.h"
#include "core/log.h"
#include "core/manifest3/reader.h"
#include "core/p2p/peers.h"
#include "core/pack.h"
#include "core/progress.h"
#include "core/storages3/carriers.h"
#include "core/storages3/copies.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

constexpr std::chrono::milliseconds kResultWait{500};
constexpr size_t kMinWorkers = 8;

bool is_carrier(const StorageSpec& spec) {
  const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v);
  return dir && dir->carrier;
}

// What deciding the targets of a block needs, fixed for one upload.
struct TargetRules {
  const Engine::OpenedStorages& storages;
  const ledger3::LedgerView& view;
  blockmap::SharedTable& table;
  const manifest3::HeldIndex& held;
  const storages3::carriers::CarrierConfig& destinations;
  const record::Id16& self;
  bool backup = false;
  const engine::WriteTargets& wants;

  std::vector<std::string> of(const manifest::ChunkRef& ref) const {
    auto reading = table.read();
    const engine::BlockStanding standing = engine::BlockStanding::of(view, reading.table, ref.object);
    crypto::Hash32 object{};
    if (auto bin = storages3::copies::object_bin(ref.object); bin.ok()) object = *bin;
    const auto holders = held.objects.find(object);
    std::vector<std::string> out;
    for (const auto& [spec, storage] : storages) {
      const std::string& name = spec.name();
      if (standing.copies.contains(name)) continue;
      if (is_carrier(spec) && !carrier_wants(name, holders)) continue;
      if (!wants.wants(name, &standing)) continue;
      out.push_back(name);
    }
    return out;
  }

  bool carrier_wants(const std::string& name, decltype(held.objects.end()) holders) const {
    if (backup) return false;
    const std::vector<record::Id16> none;
    const std::vector<record::Id16>& holding = holders == held.objects.end() ? none : holders->second.devices;
    auto holds = [&](const record::Id16& d) { return std::find(holding.begin(), holding.end(), d) != holding.end(); };
    if (auto it = destinations.find(name); it != destinations.end())
      return std::any_of(it->second.begin(), it->second.end(), [&](const record::Id16& d) { return !holds(d); });
    return std::none_of(holding.begin(), holding.end(), [&](const record::Id16& d) { return d != self; });
  }
};

std::vector<std::string> without(std::vector<std::string> targets, const std::vector<std::string>& left_out) {
  std::erase_if(targets, [&](const std::string& t) {
    return std::find(left_out.begin(), left_out.end(), t) != left_out.end();
  });
  return targets;
}

}  // namespace

Result<std::vector<blockmap::WrittenPack>> Engine::upload_missing(const vault::FolderRecord& record,
                                                                  const std::filesystem::path& root,
                                                                  const engine::FolderState& state,
                                                                  engine::PushReport& report,
                                                                  std::vector<engine::Resealed>* resealed) {
  // Preparation: nothing is written before every part of it succeeded.
  const OpenedStorages storages = BRIMLO_TRY(open_storages(true));
  if (storages.empty()) return std::vector<blockmap::WrittenPack>{};
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  const auto folder = record::parse_id16(record.folder_id.str());
  if (!folder) return Error::fmt("id {} is not 16 bytes of hex", record.folder_id.str());
  const auto table = BRIMLO_TRY(table3(*folder));
  const manifest3::HeldIndex held = engine::folder3::load_manifests(home_, *folder).held_index();
  const record::Id16 self = ledger3().me3();
  storages3::carriers::CarrierConfig carriers;
  for (const auto& [storage, ids] : config_.carrier_for) {
    auto& devices = carriers[storage];
    for (const Id& id : ids)
      if (auto d = record::parse_id16(id.str())) devices.push_back(*d);
  }
  const auto destinations = storages3::carriers::carrier_destinations_held(carriers, held);
  const vault::FolderKeys keys = BRIMLO_TRY(engine::folder_keys(record));
  const engine::WriteTargets wants = write_targets(record);
  QuotaGate quota = quota_gate(view);
  if (mount_is_encrypted(config_.folders, record.folder_id.str()))
    return Error::fmt("folder {} is kept encrypted on this device; its upload is not available in this build",
                      record.name);
  const TargetRules targets{storages, view, *table, held, destinations, self, record.is_backup(), wants};

  // Totals, before any thread starts.
  uint64_t total = 0;
  for (const auto& [path, file] : state.files) {
    if (file.deleted) continue;
    if (std::any_of(file.chunks.begin(), file.chunks.end(), [&](const auto& c) { return !targets.of(c).empty(); }))
      total += file.size;
  }
  std::optional<activity::Guard> task;
  if (total > 0) task.emplace(activity::start("upload", record.name, total, activity::Unit::Bytes));

  std::vector<engine::upload::Target> pipeline_targets;
  std::vector<uint64_t> pack_targets;
  for (const auto& [spec, storage] : storages) {
    pipeline_targets.push_back({spec.name(), storage.get()});
    pack_targets.push_back(storage->pack_target());
  }
  const std::string folder_hex = record.folder_id.str();
  auto pipeline = BRIMLO_TRY(engine::upload::Pipeline::start(
      std::move(pipeline_targets), engine::upload::memory_budget(pack_targets),
      std::max(storages.size(), kMinWorkers),
      [&](engine::upload::Done done, std::optional<Error>& first) {
        engine::apply_upload(*this, folder_hex, std::move(done), report, first, quota);
      }));

  engine::ObjectTable objects;
  std::optional<engine::Publication> publication;
  if (peers_ && !peers_->peers().empty())
    publication = engine::Publication{publish_bytes_, publish_interval_, 0, env::clock().now()};
  auto check_publication = [&](uint64_t added) {
    if (!publication) return;
    publication->bytes_since += added;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(env::clock().now() - publication->last);
    if (publication->bytes_since >= publication->threshold || since >= publication->interval)
      publish_stored_so_far(record.name, *folder, keys.current_epoch(), storages, objects, *publication);
  };
  const names::LocalRules rules = names::LocalRules::detect(root);
  const std::string vault_hex = local_vault_.vault_id.str();

  // The walk; a read, chunker or sealing failure ends it with that error.
  bool stopped = false;
  Status failed = [&]() -> Status {
    for (const auto& [path, file] : state.files) {
      if (file.deleted || stopped) continue;
      if (std::none_of(file.chunks.begin(), file.chunks.end(), [&](const auto& c) { return !targets.of(c).empty(); }))
        continue;
      progress::Transfer transfer = progress::Transfer::start("upload", record.name, path, file.size);
      auto opened = io::FdReader::open(state.local_names.disk(root, rules.windows, path).c_str());
      if (!opened.ok()) continue;  // the next push tries again
      uint8_t chunking = 0;
      const auto params = engine::chunker_for(file.size, keys, {}, chunking);
      auto chunker = BRIMLO_TRY(chunking::Chunker::make(std::make_unique<io::FdReader>(std::move(opened).value()), params));
      for (size_t index = 0;; ++index) {
        auto next = chunker.next();
        if (!next) break;
        std::vector<uint8_t> plain = BRIMLO_TRY(std::move(*next));
        transfer.advance(plain.size());
        const std::string chunk = chunk_seal::object_name(keys, plain);
        if (index >= file.chunks.size() || file.chunks[index].chunk.str() != chunk) break;  // changed since the scan
        const manifest::ChunkRef& ref = file.chunks[index];
        std::vector<std::string> to = without(targets.of(ref), report.storages_unavailable);
        if (to.empty()) continue;
        const std::vector<uint8_t> packed = pack::pack(plain);
        Bytes sealed = BRIMLO_TRY(chunk_seal::seal_packed(keys, vault_hex, chunk, ref.epoch, plain.size(), packed));
        const std::string object = hex::encode(crypto::blake3(sealed));
        if (object != ref.object.str()) {
          // The same chunk seals to other bytes than when it was scanned (a
          // newer compressor): the recorded name was never written, so the
          // block goes up under the name it has now and the file records it.
          log::warn(engine::kPushTarget, "push {}: {} seals to a new object name; recording it", record.name, path);
          if (resealed) resealed->push_back({path, index, Id::from_text_unchecked(object)});
        }
        std::erase_if(to, [&](const std::string& t) { return !quota.take(t, sealed.size()); });
        if (to.empty()) continue;
        const uint64_t size = sealed.size();
        if (auto hash = engine::object_hash(object); hash) {
          if (auto chunk_bin = storages3::copies::object_bin(ref.chunk); chunk_bin.ok())
            objects.entries[*hash] = blockmap::ChunkInfo{*chunk_bin, static_cast<uint32_t>(ref.size), ref.epoch};
        }
        engine::upload::Job job{std::move(to), chunk, object, std::move(sealed)};
        if (!pipeline->submit(std::move(job))) {
          stopped = true;
          break;
        }
        check_publication(size);
      }
    }
    return {};
  }();

  if (!failed.ok()) {
    // Queued batches are still written, but their results are not recorded.
    pipeline->take_groups();
    pipeline->close();
    pipeline->join();
    return std::move(failed).error();
  }

  // End of the upload.
  if (!pipeline->end_submission()) {
    for (auto& [key, jobs] : pipeline->take_groups())
      for (size_t i : key)
        for (const auto& job : jobs) quota.give_back(storages[i].first.name(), job->bytes.size());
  }
  pipeline->close();
  for (;;) {
    const auto waited = pipeline->wait_result(kResultWait);
    if (waited == engine::upload::Pipeline::Wait::Finished) break;
    check_publication(0);
  }
  pipeline->join();
  for (const std::string& refused : quota.refused())
    if (std::find(report.storages_full.begin(), report.storages_full.end(), refused) == report.storages_full.end())
      report.storages_full.push_back(refused);
  // After a storage error the packs stored so far stay in the storages' lists
  // of new packs: this process now counts their blocks as held, so only the
  // next upload, which hands those blocks on again, can publish them.
  if (pipeline->first_error()) return *pipeline->first_error();
  auto stored = engine::stored_packs(storages, objects);
  return blockmap::writer::written_packs(stored, objects.lookup());
}

}  // namespace brimlo
