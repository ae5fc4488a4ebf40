#include "core/engine/ledger_rebuild.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/activity.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/ledger_status.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/storage.h"

namespace brimlo::engine {

namespace fs = std::filesystem;

namespace {

// Set for exactly as long as the steps run, whatever their outcome.
class RepairingMark {
 public:
  explicit RepairingMark(Alarm& alarm) : alarm_(alarm) { alarm_.repairing = true; }
  ~RepairingMark() { alarm_.repairing = false; }
  RepairingMark(const RepairingMark&) = delete;
  RepairingMark& operator=(const RepairingMark&) = delete;

 private:
  Alarm& alarm_;
};

std::optional<record::SignedRecord> decoded(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  auto rec = record::SignedRecord::decode(*bytes);
  if (!rec.ok()) return std::nullopt;
  return std::move(rec).value();
}

// The lowest seq at which a hot storage holds a batch this device validly
// signed that differs from the local one; each storage is read up to its first.
Result<std::optional<uint64_t>> second_signature(LedgerOps& ops, const ledger::Head& head) {
  const Id16 me = ops.me3();
  const crypto::VerifyingKey own_key = ops.host().signing_key().verifying_key();
  const ledger3::LedgerStore& store = ops.core().store;
  std::optional<uint64_t> fork;
  for (LedgerStorage& s : BRIMLO_TRY(ops.host().described_storages(true))) {
    if (s.cold || head.dropped + 1 > head.seq) continue;
    for (uint64_t m = std::max<uint64_t>(head.dropped + 1, 1); m <= head.seq; ++m) {
      auto local = BRIMLO_TRY(ledger3::LedgerStore::read_record(store.batch_path(me, m)));
      if (!local) continue;
      auto there = decoded(BRIMLO_TRY(s.storage->get_bounded(ledger3::checkpoint::batch_key(me, m), kLedgerObjectLimit)));
      if (!there || there->hash == local->hash || !signed_as_own(*there, me, m, own_key)) continue;
      fork = fork ? std::min(*fork, m) : m;
      break;
    }
  }
  return fork;
}

// Sets aside own batches from the head down to `from`, queueing their events
// again in front of those already waiting.
Status set_aside(LedgerOps& ops, uint64_t head, uint64_t from, LedgerRebuildReport& report) {
  const Id16 me = ops.me3();
  ledger3::LedgerStore& store = ops.core().store;
  const ledger3::OneSigner trust(ops.host().signing_key().verifying_key(), me);
  std::vector<ledger3::Event> collected;
  for (uint64_t l = head; l >= from && l > 0; --l) {
    auto rec = BRIMLO_TRY(ledger3::LedgerStore::read_record(store.batch_path(me, l)));
    if (!rec) continue;
    if (auto key = ops.key_for3(rec->key_id)) {
      auto batch = ledger3::check_batch_named(ledger3::envelope::storage_name(*rec), *rec, store.vault(), trust, &*key);
      if (batch.ok() && *batch) {
        std::vector<ledger3::Event> events;
        for (auto& [index, event] : (*batch)->decoded().events) events.push_back(std::move(event));
        collected.insert(collected.begin(), std::make_move_iterator(events.begin()),
                         std::make_move_iterator(events.end()));
      }
    }
    BRIMLO_TRY(store.discard_own(me, l));
    report.discarded_unpublished.insert(report.discarded_unpublished.begin(), l);
  }
  report.events_requeued = collected.size();
  std::vector<ledger3::Event>& pending = ops.core().pending;
  pending.insert(pending.begin(), std::make_move_iterator(collected.begin()), std::make_move_iterator(collected.end()));
  return write_pending3(ops.host().home(), pending);
}

// What one storage holds of one device's ledger.
struct Held {
  std::map<uint64_t, std::set<uint16_t>> checkpoints;
  std::set<uint64_t> batches;
};

std::map<Id16, Held> by_device(const std::vector<std::string>& names) {
  std::map<Id16, Held> out;
  for (const std::string& name : names) {
    std::string_view rest(name);
    if (!rest.starts_with("ledger/") || rest.size() < 7 + 33 || rest[39] != '/') continue;
    auto device = record::parse_id16(rest.substr(7, 32));
    auto object = ledger3::LedgerObject::parse(rest.substr(40));
    if (!device || !object) continue;
    if (object->type == ledger3::LedgerObject::Type::Batch)
      out[*device].batches.insert(object->seq);
    else
      out[*device].checkpoints[object->seq].insert(object->part);
  }
  return out;
}

std::optional<crypto::VerifyingKey> verifying_key(LedgerOps& ops, const Id16& device) {
  const auto& devices = ops.core().members.devices.devices;
  if (auto it = devices.find(device); it != devices.end())
    if (auto key = crypto::VerifyingKey::from_bytes(it->second.first.signing_key); key.ok()) return *key;
  if (device == ops.me3()) return ops.host().signing_key().verifying_key();
  return std::nullopt;
}

struct Taken {
  uint64_t batches = 0;      // other devices' batches taken in
  uint64_t checkpoints = 0;  // checkpoints taken in
  std::map<std::string, uint64_t> own;  // this device's batches per storage
  std::vector<std::string> skipped;
  std::optional<std::string> fork;
};

// Takes in the newest whole checkpoint above the local base, when one is there.
Status take_checkpoint(LedgerOps& ops, Storage& storage, const Id16& device, const Held& held,
                       const record::RecordTrust& trust, Taken& taken) {
  ledger3::LedgerStore& store = ops.core().store;
  for (auto it = held.checkpoints.rbegin(); it != held.checkpoints.rend(); ++it) {
    const uint64_t seq = it->first;
    const ledger::Head head = store.head(device);
    if ((head.base && seq <= head.base->seq) || seq <= head.seq) return {};
    std::vector<record::NamedPart> parts;
    const std::string first = ledger3::checkpoint::checkpoint_key(device, seq, 0);
    auto part0 = decoded(BRIMLO_TRY(storage.get_bounded(first, kLedgerObjectLimit)));
    if (!part0) continue;
    auto key = ops.key_for3(part0->key_id);
    if (!key) continue;
    for (uint16_t p = 0; p < part0->parts; ++p) {
      const std::string name = ledger3::checkpoint::checkpoint_key(device, seq, p);
      auto bytes = BRIMLO_TRY(storage.get_bounded(name, kLedgerObjectLimit));
      if (!bytes) break;
      parts.emplace_back(name, std::move(*bytes));
    }
    if (parts.size() != part0->parts) continue;
    auto accepted = ledger3::Checkpoint::accept(parts, store.vault(), trust, *key);
    if (!accepted.ok()) {
      taken.skipped.push_back(fmt::format("{}: {}: {}", storage.name(), first, accepted.error().full()));
      continue;
    }
    auto vouching = decoded(BRIMLO_TRY(storage.get_bounded(ledger3::checkpoint::batch_key(device, seq), kLedgerObjectLimit)));
    auto outcome = store.ingest_checkpoint(accepted->parts, accepted->checkpoint, vouching ? &*vouching : nullptr);
    if (outcome.ok() && *outcome == ledger3::IngestOutcome::Adopted) {
      ++taken.checkpoints;
      return {};
    }
  }
  return {};
}

Status take_batches(LedgerOps& ops, Storage& storage, const Id16& device, const Held& held,
                    const record::RecordTrust& trust, Taken& taken) {
  ledger3::LedgerStore& store = ops.core().store;
  const Id16 me = ops.me3();
  for (uint64_t seq : held.batches) {
    if (seq <= store.head(device).seq) continue;
    const std::string name = ledger3::checkpoint::batch_key(device, seq);
    auto rec = decoded(BRIMLO_TRY(storage.get_bounded(name, kLedgerObjectLimit)));
    if (!rec) continue;
    auto key = ops.key_for3(rec->key_id);
    auto outcome = store.ingest_inner(name, *rec, trust, key ? &*key : nullptr, UINT64_MAX, false);
    if (!outcome.ok()) {
      taken.skipped.push_back(fmt::format("{}: {}: {}", storage.name(), name, outcome.error().full()));
      continue;
    }
    if (*outcome == ledger3::IngestOutcome::Contradicts && device == me) {
      taken.fork = fmt::format("storage {} holds a different batch {}", storage.name(), seq);
      return {};
    }
    if (*outcome == ledger3::IngestOutcome::Adopted && device != me) ++taken.batches;
  }
  return {};
}

// Takes every trusted device's ledger in again from the storages that may be read.
Result<Taken> take_from_storages(LedgerOps& ops, const RebuildOptions& options) {
  Taken taken;
  const Id16 me = ops.me3();
  for (LedgerStorage& s : BRIMLO_TRY(ops.host().described_storages(true))) {
    if (s.cold && (s.carrier || !options.confirm_cold_read)) continue;
    const std::vector<std::string> names = BRIMLO_TRY(s.storage->list("ledger/"));
    for (const auto& [device, held] : by_device(names)) {
      if (device == me) taken.own[s.name] += held.batches.size();
      if (device != me && ops.org_untrusted3(device)) continue;
      auto key = verifying_key(ops, device);
      if (!key) continue;
      const ledger3::OneSigner trust(*key, device);
      BRIMLO_TRY(take_checkpoint(ops, *s.storage, device, held, trust, taken));
      BRIMLO_TRY(take_batches(ops, *s.storage, device, held, trust, taken));
      if (taken.fork) return taken;
    }
  }
  return taken;
}

Result<LedgerRebuildReport> rebuild_steps(LedgerOps& ops, const RebuildOptions& options, activity::Guard& guard) {
  LedgerRebuildReport report;
  const Id16 me = ops.me3();
  ledger3::LedgerStore& store = ops.core().store;

  guard.set_phase("local");
  report.local = BRIMLO_TRY(store.rescan());
  const ledger::Head before = store.head(me);
  report.own_head_before = before.seq;

  guard.set_phase("own");
  if (before.seq > 0) {
    if (auto fork = BRIMLO_TRY(second_signature(ops, before)))
      BRIMLO_TRY(set_aside(ops, before.seq, *fork, report));
  }
  const bool lost = BRIMLO_TRY(ops.ledger_lost_everywhere(true));
  const bool storage_mode = options.from_storage || (lost && options.automatic);

  const uint64_t storage_before = store.head(me).seq;
  Taken taken = BRIMLO_TRY(take_from_storages(ops, options));
  if (taken.fork)
    return ops.refuse_fork(fmt::format("{} ({})", "the storages hold two different ledger histories of this device",
                                       *taken.fork));
  const ledger::Head after = store.head(me);
  report.own_head_after = after.seq;
  for (const auto& [storage, count] : taken.own) report.own_found_on_storages |= count > 0;
  const uint64_t floor = std::max(report.own_head_before, storage_before);
  report.adopted_batches = after.seq > floor ? after.seq - floor : 0;
  if (after.base && (!before.base || before.base->seq != after.base->seq)) report.adopted_checkpoint = after.base->seq;
  report.batches_pulled = taken.batches;
  report.checkpoints_pulled = taken.checkpoints;
  report.notes = std::move(taken.skipped);

  Alarm& alarm = ops.alarm();
  alarm.problems.clear();
  alarm.storage_ahead.reset();
  alarm.fork.reset();
  std::error_code ec;
  fs::remove(ops.host().home() / "ledger" / "fork.json", ec);
  ops.set_fenced(false);
  BRIMLO_TRY(store.clear_fork(me));
  BRIMLO_TRY(store.save_heads());
  store.clear_heads_missing();
  ops.reset_view();

  guard.set_phase("others");
  report.no_ledger_anywhere = BRIMLO_TRY(ops.ledger_lost_everywhere(true));
  if (storage_mode) {
    StorageRebuildReport from;
    for (const auto& [storage, count] : taken.own)
      if (count > 0) from.storages_listed.push_back(storage);
    report.from_storage = std::move(from);
  }
  if (report.no_ledger_anywhere)
    report.notes.push_back(fmt::format(
        "no storage holds any record of where the blocks are; run `{}` to read and claim what the storages hold",
        "brimlo ledger rebuild --from-storage"));
  report.notes.insert(report.notes.end(), alarm.notes.begin(), alarm.notes.end());
  alarm.notes.clear();
  return report;
}

}  // namespace

json::Value StorageRebuildReport::to_json() const {
  json::Value v = json::Value::object();
  v["folders"] = folders;
  v["folders_skipped"] = folders_skipped;
  v["manifests_read"] = manifests_read;
  v["snapshots_read"] = snapshots_read;
  v["objects_mapped"] = objects_mapped;
  v["storages_listed"] = storages_listed;
  v["storages_skipped_cold"] = storages_skipped_cold;
  v["claims_written"] = claims_written;
  v["claims_known"] = claims_known;
  v["objects_verified"] = objects_verified;
  v["bytes_verified"] = bytes_verified;
  v["objects_unverified"] = objects_unverified;
  v["objects_corrupt"] = objects_corrupt;
  v["objects_missing"] = objects_missing;
  v["blocks_on_device"] = blocks_on_device;
  v["manifests_announced"] = manifests_announced;
  v["snapshots_announced"] = snapshots_announced;
  v["batches"] = batches;
  return v;
}

json::Value LedgerRebuildReport::to_json() const {
  json::Value v = json::Value::object();
  v["local"] = local.to_json();
  v["own_head_before"] = own_head_before;
  v["own_head_after"] = own_head_after;
  v["own_found_on_storages"] = own_found_on_storages;
  v["adopted_batches"] = adopted_batches;
  v["adopted_checkpoint"] = adopted_checkpoint ? json::Value(*adopted_checkpoint) : json::Value(nullptr);
  v["discarded_unpublished"] = discarded_unpublished;
  v["events_requeued"] = events_requeued;
  v["batches_pulled"] = batches_pulled;
  v["checkpoints_pulled"] = checkpoints_pulled;
  v["manifests_caught_up"] = manifests_caught_up;
  v["reenrolled"] = reenrolled;
  v["no_ledger_anywhere"] = no_ledger_anywhere;
  v["from_storage"] = from_storage ? from_storage->to_json() : json::Value(nullptr);
  v["notes"] = notes;
  v["health"] = health.to_json();
  return v;
}

Result<LedgerRebuildReport> ledger_rebuild(LedgerOps& ops, const RebuildOptions& options) {
  BRIMLO_TRY(ops.host().ensure_active());
  activity::Guard guard = activity::start("ledger_rebuild", "", 0, activity::Unit::Items);
  Result<LedgerRebuildReport> report = [&] {
    RepairingMark mark(ops.alarm());
    return rebuild_steps(ops, options, guard);
  }();
  if (!report.ok()) return report;
  report->health = ops.ledger_health();
  return report;
}

}  // namespace brimlo::engine
