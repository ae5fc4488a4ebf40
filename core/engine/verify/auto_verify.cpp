// Automatic verification: reads back, within a budget, the pack copies other
// devices stored on this device's storages, records the good ones in the
// ledger and queues the damaged ones for repair.
#include <algorithm>
#include <exception>

#include "core/activity.h"
#include "core/autoverify_run.h"
#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/repair/damage.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/verify/opened.h"
#include "core/engine/verify/resolver.h"
#include "core/engine/verify/verify.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/parverify_run.h"
#include "core/pool_files.h"
#include "core/record/kinds.h"
#include "core/storage.h"
#include "core/util.h"

namespace brimlo::engine::verify {

namespace {

std::filesystem::path state_file(const std::filesystem::path& home) { return home / "state" / "auto-verify.json"; }

struct Target {
  std::string recorded;  // the storage name in the ledger
  std::string local;     // this device's storage: the lane it is read in
  crypto::Hash32 pack{};
  uint64_t size = 0;
};

// What the checkers hand back for one copy.
struct Checked {
  std::optional<Error> error;
  bool found = false;
  uint64_t length = 0;
  bool whole = false;
};

Result<VerifyRunReport> run_auto_verify(Engine& e, int64_t now);

std::string copy_label(const Target& t) { return fmt::format("{}:{}", t.recorded, hex::encode(t.pack).substr(0, 12)); }

}  // namespace

VerifyState load_verify_state(const std::filesystem::path& home) {
  auto state = util::read_json_or_default<VerifyState>(state_file(home));
  return state.ok() ? std::move(*state) : VerifyState{};
}

VerifyStatus verify_status(const Engine& e) {
  VerifyState state = load_verify_state(e.home());
  VerifyStatus s;
  s.schedule = e.config().verify;
  s.last_run_utc = state.last_run_utc;
  if (s.schedule.enabled)
    s.next_run_utc =
        state.last_run_utc ? *state.last_run_utc + int64_t{std::max<uint32_t>(s.schedule.interval_hours, 1)} * 3600 : 0;
  s.last = std::move(state.last);
  s.last_error = std::move(state.last_error);
  s.total_verified = state.total_verified;
  return s;
}

Status set_verify_schedule(Engine& e, const VerifySchedule& schedule) {
  if (schedule.interval_hours == 0) return Error::fmt("the interval must be at least one hour");
  if (schedule.max_blocks == 0 || schedule.max_bytes == 0)
    return Error::fmt("the budget must allow at least one block; turn automatic verification off instead");
  e.config().verify = schedule;
  return e.config().save(e.home());
}

Result<VerifyRunReport> auto_verify(Engine& e) { return auto_verify_at(e, static_cast<int64_t>(now_secs())); }

Result<VerifyRunReport> auto_verify_at(Engine& e, int64_t now) {
  return logged<VerifyRunReport>(
      "auto verify at",
      [&]() -> Result<VerifyRunReport> {
        BRIMLO_TRY(e.ledger3().ensure_ledger_writable());
        Result<VerifyRunReport> run = run_auto_verify(e, now);
        VerifyState state = load_verify_state(e.home());
        state.last_run_utc = now;
        if (run.ok()) {
          state.total_verified += run->blocks_verified;
          state.last = *run;
          state.last_error.reset();
        } else {
          state.last_error = run.error().full();
        }
        BRIMLO_TRY(util::write_json(state_file(e.home()), state));
        return run;
      },
      [](const VerifyRunReport& r) { return r.to_json(); });
}

namespace {

// One run, without keeping its outcome.
Result<VerifyRunReport> run_auto_verify(Engine& e, int64_t now) {
  BRIMLO_TRY(e.pull_ledger3());
  const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
  const record::Id16 me = e.ledger3().me3();
  VerifyRunReport report;
  report.started_utc = static_cast<int64_t>(now_secs());

  Opened opened = open_for_reading(e);
  report.storages_skipped = opened.skipped;
  const NameResolver resolver = storage_resolver(e, opened.by_name());

  std::map<record::Id16, std::optional<uint32_t>> windows;
  for (const auto& [id, record] : e.keyring().folders)
    if (auto fid = record::parse_id16(id.str())) {
      auto p = record.effective_policy();
      windows[*fid] = p ? p->verified_within_days : std::nullopt;
    }

  std::vector<const ledger3::PackTable::Entry*> packs;
  for (const auto& entry : view.packs) packs.push_back(&entry);
  std::ranges::sort(packs, [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<Target> targets;
  std::vector<autoverify::Candidate> candidates;
  for (const auto* entry : packs) {
    const auto& [pack, record] = *entry;
    if (record.size_class > 5) continue;
    const uint64_t size = uint64_t{1} << (18 + 2 * record.size_class);
    int64_t window = int64_t{e.config().verify.reverify_days} * 86400;
    bool bound = false;
    if (auto folder = view.pack_folder(pack))
      if (auto w = windows.find(*folder); w != windows.end() && w->second) {
        window = int64_t{*w->second} * 43200;
        bound = true;
      }
    for (const ledger3::PackCopy& copy : view.copies(pack)) {
      if (copy.stored_by.empty() || std::ranges::find(copy.stored_by, me) != copy.stored_by.end()) continue;
      std::set<std::string> devices;
      for (const auto& d : copy.stored_by) devices.insert(hex::encode(d));
      auto local = resolver.resolve(copy.storage, devices);
      if (!local || !opened.storages.contains(*local)) continue;
      const int64_t due = copy.cross_verified && copy.verified_utc != 0 ? copy.verified_utc + window : 0;
      candidates.push_back({due, size, targets.size(), bound});
      targets.push_back({copy.storage, *local, pack, size});
    }
  }

  const autoverify::Plan plan =
      autoverify::plan(std::move(candidates), now, e.config().verify.max_blocks, e.config().verify.max_bytes);
  report.due = plan.due;
  report.left_for_next_run = plan.left;
  auto task = activity::start("verify", "", plan.picked.size(), activity::Unit::Items);

  std::vector<parverify::LanePlan> lanes;
  std::map<std::string, uint32_t> lane_of;
  for (const auto& [name, p] : opened.lanes) {
    lane_of[name] = static_cast<uint32_t>(lanes.size());
    lanes.push_back(p);
  }
  std::vector<parverify::Job> jobs;
  for (size_t i = 0; i < plan.picked.size(); ++i) {
    const Target& t = targets[plan.picked[i]];
    jobs.push_back({i, lane_of.at(t.local), t.size});
  }

  std::vector<ledger3::Event> events;
  std::vector<repair::Damage> damage;
  std::optional<Error> kept;
  if (!jobs.empty())
    parverify::run_ordered(
        std::span<const parverify::Job>(jobs), std::span<const parverify::LanePlan>(lanes),
        [&](size_t i) -> Result<std::optional<Bytes>> {
          const Target& t = targets[plan.picked[i]];
          try {
            return opened.storages.at(t.local)->get_bounded(packs::pack_key(hex::encode(t.pack)), t.size);
          } catch (const std::exception&) {
            return Error::fmt("{}: internal error while handling the object", t.local);
          }
        },
        [&](size_t i, Result<std::optional<Bytes>>&& read) -> Checked {
          Checked c;
          if (!read.ok()) {
            c.error = std::move(read).error();
            return c;
          }
          if (!*read) return c;
          const Target& t = targets[plan.picked[i]];
          c.found = true;
          c.length = (*read)->size();
          c.whole = c.length == t.size && crypto::blake3(**read) == t.pack;
          return c;
        },
        [&](size_t i, Checked&& c) -> bool {
          task.task().add(1);
          const Target& t = targets[plan.picked[i]];
          if (c.error) {
            if (auto pool = pool_error(*c.error); pool && pool->kind == PoolError::Kind::NeedsDisk) {
              ++report.offline;
              return true;
            }
            kept = std::move(c.error);
            return false;
          }
          ++report.blocks_checked;
          if (c.found) report.bytes_downloaded += c.length;
          if (c.whole) {
            ++report.blocks_verified;
            ledger3::PackVerified good;
            good.storage = t.recorded;
            good.pack = t.pack;
            events.push_back(ledger3::Event{std::move(good)});
            return true;
          }
          (c.found ? report.corrupt : report.missing).push_back(copy_label(t));
          damage.push_back(repair::pack_damage(view, t.pack, t.local, c.found, "verify", now));
          return true;
        });

  auto& pending = e.ledger3().core().pending;
  pending.insert(pending.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  if (kept) {
    BRIMLO_TRY(e.commit3());
    return std::move(*kept);
  }
  report.queued_for_repair = damage.size();
  BRIMLO_TRY(repair::queue_damage(e.home(), damage));
  BRIMLO_TRY(e.commit3());
  report.finished_utc = static_cast<int64_t>(now_secs());
  return report;
}

}  // namespace

}  // namespace brimlo::engine::verify
