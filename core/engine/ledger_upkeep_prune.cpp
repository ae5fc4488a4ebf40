// The upkeep body: a checkpoint of the own ledger every interval, then the
// pruning of what every counted device has acknowledged.
#include <algorithm>

#include "core/engine/ledger3_ops.h"
#include "core/engine/ledger_status.h"
#include "core/engine/ledger_upkeep.h"
#include "core/engine/logged.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/view.h"
#include "core/storage.h"

namespace brimlo::engine {

namespace {

// The vault's devices that count for acknowledgements: not revoked, ascending.
std::vector<Id16> counted_devices(const Members3& members) {
  std::vector<Id16> out;
  for (const auto& [device, entry] : members.devices.devices)
    if (!members.revoked.contains(device)) out.push_back(device);
  return out;
}

Status seal_checkpoint(LedgerOps& ops, const Id16& me, uint64_t seq) {
  const LedgerKey key = BRIMLO_TRY(ops.ledger_key3());
  ledger3::LedgerStore& store = ops.core().store;
  const ledger3::LedgerView contribution = BRIMLO_TRY(
      store.contribution(me, seq, [&](const std::string& id) { return ops.key_for3(id); }));
  const std::vector<record::SignedRecord> parts =
      BRIMLO_TRY(store.seal_checkpoint(me, seq, contribution, key.key, key.key_id, ops.host().signing_key()));
  auto storages = BRIMLO_TRY(ops.host().metadata_storages());
  for (const std::shared_ptr<Storage>& storage : storages)
    for (const record::SignedRecord& part : parts)
      BRIMLO_TRY(storage->put_if_absent(ledger3::checkpoint::checkpoint_key(me, seq, part.part), part.encode()));
  return {};
}

// Whether the storage holds every part of the checkpoint at `base`, their
// count read from this device's signed part 0: a partial copy cannot stand in
// for the batches.
Result<bool> holds_whole_checkpoint(Storage& storage, const Id16& me, uint64_t base, const crypto::VerifyingKey& key) {
  auto first = BRIMLO_TRY(storage.get_bounded(ledger3::checkpoint::checkpoint_key(me, base, 0), kLedgerObjectLimit));
  if (!first) return false;
  auto rec = record::SignedRecord::decode(*first);
  if (!rec.ok() || rec->part != 0 || rec->parts == 0 || !signed_as_own(rec.value(), me, base, key)) return false;
  for (uint16_t part = 1; part < rec->parts; ++part)
    if (!BRIMLO_TRY(storage.exists(ledger3::checkpoint::checkpoint_key(me, base, part)))) return false;
  return true;
}

Status prune_storage(LedgerOps& ops, Storage& storage, const Id16& me, uint64_t base, uint64_t end) {
  ledger3::LedgerStore& store = ops.core().store;
  const std::string name = storage.name();
  const uint64_t pruned = store.pruned(name);
  if (pruned >= end) return {};
  if (!BRIMLO_TRY(holds_whole_checkpoint(storage, me, base, ops.host().signing_key().verifying_key()))) return {};
  for (uint64_t seq = pruned + 1; seq <= end; ++seq)
    BRIMLO_TRY(storage.remove(ledger3::checkpoint::batch_key(me, seq)));
  const std::string prefix = "ledger/" + record::hex16(me) + "/";
  for (const std::string& key : BRIMLO_TRY(storage.list(prefix))) {
    if (!key.starts_with(prefix)) continue;
    auto object = ledger3::LedgerObject::parse(std::string_view(key).substr(prefix.size()));
    if (object && object->seq < base) BRIMLO_TRY(storage.remove(key));
  }
  return store.set_pruned(name, end);
}

Status prune_own(LedgerOps& ops, const Id16& me, const ledger3::LedgerView& view,
                 const std::vector<Id16>& counted, const UpkeepLimits& limits) {
  const ledger::Head head = ops.core().store.head(me);
  if (!head.base || !ops.shared_folders().empty()) return {};
  const uint64_t base = head.base->seq;
  if (!view.vault_acked_by_all(counted, me, base)) return {};
  const uint64_t end = base < limits.local_keep ? 0 : base - limits.local_keep;
  auto storages = BRIMLO_TRY(ops.host().metadata_storages());
  for (const std::shared_ptr<Storage>& storage : storages) BRIMLO_TRY(prune_storage(ops, *storage, me, base, end));
  BRIMLO_TRY(ops.core().store.drop_through(me, end));
  return {};
}

// Other devices' batches leave only this device; their own upkeep prunes the storages.
Status prune_others(LedgerOps& ops, const Id16& me, const ledger3::LedgerView& view,
                    const std::vector<Id16>& counted) {
  ledger3::LedgerStore& store = ops.core().store;
  const std::map<Id16, uint64_t>& cutoffs = ops.core().members.cutoffs;
  for (const Id16& d : store.devices()) {
    if (d == me) continue;
    const ledger::Head head = store.head(d);
    if (!head.base) continue;
    const uint64_t base = head.base->seq;
    auto cut = cutoffs.find(d);
    if (cut != cutoffs.end() && cut->second < base) continue;
    if (view.vault_acked_by_all(counted, d, base)) BRIMLO_TRY(store.drop_through(d, base));
  }
  return {};
}

Status upkeep_steps(LedgerOps& ops, const UpkeepLimits& limits) {
  if (signs_nothing(ops)) return {};
  BRIMLO_TRY(sign_due_acks3(ops));

  const Id16 me = ops.me3();
  const uint64_t interval = std::max<uint64_t>(limits.checkpoint_interval, 1);
  const ledger::Head head = ops.core().store.head(me);
  const uint64_t base = head.base ? head.base->seq : 0;
  if (head.seq >= base + interval) BRIMLO_TRY(seal_checkpoint(ops, me, head.seq));

  const ledger3::LedgerView view = BRIMLO_TRY(ops.view3());
  const std::vector<Id16> counted = counted_devices(ops.core().members);
  BRIMLO_TRY(prune_own(ops, me, view, counted, limits));
  return prune_others(ops, me, view, counted);
}

}  // namespace

Status ledger_upkeep(LedgerOps& ops, const UpkeepLimits& limits) {
  auto run = [&]() -> Result<bool> {
    BRIMLO_TRY(upkeep_steps(ops, limits));
    return true;
  };
  auto done = logged<bool>("ledger upkeep", run, [](bool) { return json::Value(); });
  if (!done.ok()) return std::move(done).error();
  return {};
}

}  // namespace brimlo::engine
