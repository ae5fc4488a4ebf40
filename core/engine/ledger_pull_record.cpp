// What a pull turns into lasting facts once its storage passes are done: the
// clock moved up to the merged view, the rollback lists, the devices whose
// ledgers this device holds less of than other evidence shows, the counters
// of `ledger/health.json` and the note of what was not read.
#include <algorithm>

#include "core/engine/ledger_pull.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/log.h"

namespace brimlo::engine {

namespace {

struct Candidate {
  uint64_t held = 0;
  uint64_t seen = 0;
  std::string source;
};

class BehindTable {
 public:
  BehindTable(const Core3& core, const Id16& me) : core_(core), me_(me) {}

  bool registered(const Id16& d) const { return d != me_ && core_.members.devices.devices.contains(d); }
  uint64_t capped(const Id16& d, uint64_t s) const {
    auto cut = core_.members.cutoffs.find(d);
    return cut == core_.members.cutoffs.end() ? s : std::min(s, cut->second);
  }
  uint64_t held(const Id16& d) const { return core_.store.head(d).seq; }

  // Raises the device's seen to `s` from `source`; `replace` also takes the source.
  void offer(const Id16& d, uint64_t s, const std::string& source, bool replace) {
    auto [it, fresh] = entries.try_emplace(d, Candidate{held(d), 0, source});
    if (s > it->second.seen) {
      it->second.seen = s;
      if (replace) it->second.source = source;
    }
  }

  std::map<Id16, Candidate> entries;

 private:
  const Core3& core_;
  Id16 me_;
};

std::map<std::string, LedgerBehind> devices_behind(LedgerOps& ops, PullHost& pull, const ledger3::LedgerView& view,
                                                   std::map<std::string, LedgerBehind> old) {
  const Core3& core = ops.core();
  BehindTable table(core, ops.me3());
  for (const auto& [acker, acks] : view.vault_acks) {
    if (!table.registered(acker)) continue;
    for (const auto& [d, seq] : acks) {
      if (!table.registered(d)) continue;
      const uint64_t s = table.capped(d, seq);
      if (s > table.held(d)) table.offer(d, s, "acks", false);
    }
  }
  for (const auto& [d, seq] : pull.proved_heads()) {
    if (!table.registered(d)) continue;
    const uint64_t p = table.capped(d, seq);
    if (p > table.held(d)) table.offer(d, p, "peer", true);
  }
  for (const auto& [d, entry] : core.members.devices.devices) {
    if (!table.registered(d)) continue;
    const std::vector<uint64_t> pending = core.store.pending_seqs(d);
    if (!pending.empty()) table.offer(d, pending.back(), "pending", false);
  }

  std::map<std::string, LedgerBehind> out;
  for (const auto& [d, c] : table.entries) {
    const std::string hex_id = hex::encode(d);
    auto before = old.find(hex_id);
    const uint32_t pulls = before != old.end() && before->second.held == c.held ? before->second.pulls + 1 : 1;
    if (pulls == 3)
      log::warn("brimlo::engine::ledger_upkeep",
                {log::kv("device", hex_id), log::kv("held", c.held), log::kv("seen", c.seen)},
                "a storage may be withholding ledger batches");
    auto named = view.device_names.find(d);
    std::string name = named != view.device_names.end() ? named->second : hex_id.substr(0, 8);
    out.emplace(hex_id, LedgerBehind{hex_id, std::move(name), c.held, c.seen, pulls, c.source});
  }
  return out;
}

}  // namespace

Status observe_view_clock(PullHost& pull, uint64_t t) {
  const uint64_t l = pull.lamport();
  if (l < t && t <= batch_clock_limit(l)) return pull.observe_clock(t);
  return {};
}

Status record_pull(LedgerOps& ops, PullHost& pull, const PullFacts& facts) {
  const ledger3::LedgerView view = BRIMLO_TRY(ops.view3());
  BRIMLO_TRY(observe_view_clock(pull, view.max_clock));

  Watch& watch = ops.alarm().watch;
  auto warnings = pull.judge_rollback(facts.started, facts.passes.views);
  if (!warnings.ok()) {
    log::debug("brimlo::engine::ledger3_ops", "rollback check failed: {}", warnings.error().full());
  } else {
    std::set<std::string> names;
    watch.rollback.clear();
    for (const RollbackWarning& w : *warnings) {
      names.insert(ops.host().device_name(hex::encode(w.device)));
      watch.rollback.push_back(w.message);
    }
    watch.rollback_devices.assign(names.begin(), names.end());
  }

  watch.behind = devices_behind(ops, pull, view, std::exchange(watch.behind, {}));
  watch.malformed = facts.passes.malformed;
  watch.refused += facts.passes.refused;
  watch.events_refused = view.events_refused;
  Watch::save(watch, ops.host().home());

  std::vector<std::string> unread;
  if (facts.members_unread) unread.push_back("membership");
  if (facts.none_expected) unread.push_back("no metadata storage");
  unread.insert(unread.end(), facts.passes.unread.begin(), facts.passes.unread.end());
  if (unread.empty()) {
    ops.core().pull_note.clear();
  } else {
    std::string note;
    for (const std::string& part : unread) note += (note.empty() ? "" : ", ") + part;
    ops.core().pull_note = note;
  }
  return {};
}

}  // namespace brimlo::engine
