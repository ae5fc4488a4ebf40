#include "core/engine/ledger_recovery.h"

#include "core/env/clock.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProblemFields[] = {"code", "detail"};
constexpr std::string_view kBehindFields[] = {"device", "name", "held", "seen", "pulls", "source"};
constexpr std::string_view kWatchFields[] = {"behind", "malformed", "refused", "events_refused",
                                             "junk",   "rollback",  "rollback_devices"};
constexpr std::string_view kForkFields[] = {"detail", "found_utc"};

}  // namespace

json::Value LedgerProblem::to_json() const {
  json::Value v = json::Value::object();
  v["code"] = code;
  v["detail"] = detail;
  return v;
}

Result<LedgerProblem> LedgerProblem::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LedgerProblem", kProblemFields));
  LedgerProblem p;
  BRIMLO_TRY(f.req("code", p.code));
  BRIMLO_TRY(f.req("detail", p.detail));
  return p;
}

json::Value LedgerBehind::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["name"] = name;
  v["held"] = held;
  v["seen"] = seen;
  v["pulls"] = pulls;
  v["source"] = source;
  return v;
}

Result<LedgerBehind> LedgerBehind::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LedgerBehind", kBehindFields));
  LedgerBehind b;
  BRIMLO_TRY(f.req("device", b.device));
  BRIMLO_TRY(f.req("name", b.name));
  BRIMLO_TRY(f.req("held", b.held));
  BRIMLO_TRY(f.req("seen", b.seen));
  BRIMLO_TRY(f.req("pulls", b.pulls));
  BRIMLO_TRY(f.opt("source", b.source));
  return b;
}

json::Value Watch::to_json() const {
  json::Value v = json::Value::object();
  v["behind"] = json::object_of(behind);
  v["malformed"] = malformed;
  v["refused"] = refused;
  v["events_refused"] = events_refused;
  json::Value junk_v = json::Value::object();
  for (const auto& [storage, keys] : junk) junk_v[storage] = json::Value(std::vector<std::string>(keys.begin(), keys.end()));
  v["junk"] = std::move(junk_v);
  v["rollback"] = rollback;
  v["rollback_devices"] = rollback_devices;
  return v;
}

Result<Watch> Watch::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Watch", kWatchFields, false));
  Watch w;
  BRIMLO_TRY(f.opt("behind", w.behind));
  BRIMLO_TRY(f.opt("malformed", w.malformed));
  BRIMLO_TRY(f.opt("refused", w.refused));
  BRIMLO_TRY(f.opt("events_refused", w.events_refused));
  BRIMLO_TRY(f.opt("junk", w.junk));
  BRIMLO_TRY(f.opt("rollback", w.rollback));
  BRIMLO_TRY(f.opt("rollback_devices", w.rollback_devices));
  return w;
}

void Watch::save(const Watch& watch, const fs::path& home) {
  std::error_code ec;
  if (!fs::is_directory(home / "ledger", ec)) return;
  (void)util::write_atomic(home / "ledger" / "health.json", json::pretty(watch.to_json()));
}

json::Value ForkFile::to_json() const {
  json::Value v = json::Value::object();
  v["detail"] = detail;
  v["found_utc"] = found_utc;
  return v;
}

Result<ForkFile> ForkFile::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ForkFile", kForkFields, false));
  ForkFile out;
  BRIMLO_TRY(f.req("detail", out.detail));
  BRIMLO_TRY(f.req("found_utc", out.found_utc));
  return out;
}

Alarm Alarm::at_open(const Facts& facts) {
  Alarm alarm;
  if (facts.removed) return alarm;
  const ledger3::LedgerStore& store = facts.store;
  const ledger::Head head = store.head(facts.own);
  auto damaged = [&](std::string_view name) {
    for (const std::string& d : store.damaged())
      if (d == name) return true;
    return false;
  };
  if (damaged("heads.json")) {
    alarm.problems.push_back({"local_files_damaged", "the local ledger's heads file could not be read"});
  } else if (store.heads_missing() && !facts.member_device) {
    alarm.problems.push_back({"local_ledger_missing", "this device's local ledger is missing"});
  }
  if (damaged("pushed.json"))
    alarm.notes.push_back("the record of what was pushed where could not be read; the next push lists the storages again");
  if (facts.journal_unreadable)
    alarm.notes.push_back("events waiting for the next batch could not be read; the next sync records the blocks again");
  const uint64_t pushed_max = store.pushed_max();
  if (alarm.problems.empty()) {
    if (head.seq < pushed_max) {
      alarm.problems.push_back(
          {"behind_pushed", fmt::format("the storages hold this device's ledger up to #{}, this device only up to #{}",
                                        pushed_max, head.seq)});
    } else if (head.seq > head.dropped && (!head.base || head.base->seq < head.seq)) {
      auto rec = ledger3::LedgerStore::read_record(store.batch_path(facts.own, head.seq));
      if (!rec.ok() || !*rec)
        alarm.problems.push_back(
            {"local_batches_missing",
             fmt::format("this device's newest ledger batch #{} is missing or unreadable here", head.seq)});
    }
  }
  if (auto fork = util::read_json<ForkFile>(facts.home / "ledger" / "fork.json"); fork.ok())
    alarm.fork = fork->detail;
  if (auto watch = util::read_json<Watch>(facts.home / "ledger" / "health.json"); watch.ok())
    alarm.watch = std::move(watch).value();
  return alarm;
}

}  // namespace brimlo::engine
