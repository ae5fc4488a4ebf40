// Acknowledgement batches: an empty batch of this device whose seen heads
// tell others how far it has read their ledgers.
#include "core/blockmap/shared_table.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/ledger_upkeep.h"
#include "core/log.h"
#include "core/record/kinds.h"

namespace brimlo::engine {

namespace {

constexpr uint8_t kBlockMapKind = static_cast<uint8_t>(record::Kind::BlockMap);

// Another device checkpointed beyond what this device has said it read.
bool checkpoint_unacked(const LedgerOps& ops, const ledger3::LedgerView& view, const Id16& me) {
  const ledger3::LedgerStore& store = ops.core().store;
  for (const Id16& d : store.devices()) {
    if (d == me) continue;
    const ledger::Head head = store.head(d);
    if (head.base && head.base->seq > view.acked(me, d, std::nullopt)) return true;
  }
  return false;
}

// A writer's block-map record, marked in an open table, that this device has
// not yet acknowledged in the folder's scope. Unreadable marks are skipped.
bool block_map_unacked(LedgerOps& ops, const ledger3::LedgerView& view, const Id16& me) {
  Core3& core = ops.core();
  std::vector<std::pair<Id16, std::shared_ptr<blockmap::SharedTable>>> tables;
  {
    std::lock_guard lock(core.tables_mutex);
    tables.assign(core.tables.begin(), core.tables.end());
  }
  for (const auto& [folder, shared] : tables) {
    const auto role = core.members.role(me, folder);
    if (role != membership3::Role::Owner && role != membership3::Role::Editor) continue;
    if (core.members.revoked.contains(me)) continue;
    auto reading = shared->read();
    const blockmap::MapTable& table = reading.table;
    for (uint64_t i = 0; i < table.marks; ++i) {
      blockmap::Row row{};
      if (!table.read_mark(i, row).ok()) continue;
      auto mark = table.decode_mark(row.data());
      if (!mark.ok() || mark->kind != blockmap::MarkKind::Unreferenced || mark->device == me) continue;
      auto announced = view.announced(kBlockMapKind, folder, mark->device, mark->seq);
      if (announced && view.acked(me, mark->device, folder) < announced->at) return true;
    }
  }
  return false;
}

}  // namespace

// The state in which this device signs nothing at all.
bool signs_nothing(LedgerOps& ops) {
  const LedgerHost& host = ops.host();
  const Alarm& alarm = ops.alarm();
  return host.member_device() || ops.fenced() || host.removed() || alarm.fork || !alarm.problems.empty();
}

Result<bool> sign_due_acks3(LedgerOps& ops) {
  if (signs_nothing(ops) || ops.cycle()) return false;
  const ledger3::LedgerView view = BRIMLO_TRY(ops.view3());
  const Id16 me = ops.me3();
  if (!checkpoint_unacked(ops, view, me) && !block_map_unacked(ops, view, me)) return false;

  const LedgerKey key = BRIMLO_TRY(ops.ledger_key3());
  const uint64_t clock = BRIMLO_TRY(ops.host().next_clock());
  ledger3::LedgerStore& store = ops.core().store;
  BRIMLO_TRY(store.append_own(me, {}, store.vault_seen(me), clock, key.key, key.key_id, Id16{},
                              ops.host().signing_key()));
  BRIMLO_TRY(ops.push_own_batches3());
  log::debug("brimlo::engine::ledger_upkeep", "ledger acknowledgement signed");
  return true;
}

}  // namespace brimlo::engine
