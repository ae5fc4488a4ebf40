#include "core/engine/ledger_recovery.h"
#include "core/json_write.h"

#include <fmt/format.h>

namespace brimlo::engine {

namespace {

constexpr std::string_view kHealthFields[] = {
    "state",         "problems",          "notes",           "automatic",      "suggestion",
    "own_head",      "storage_ahead",     "behind",          "batches_malformed", "batches_refused",
    "events_refused", "junk_objects",     "warnings"};

constexpr std::string_view kFencedDetail =
    "the storages hold newer ledger batches of this device than it has (restored from an older copy?); it signs "
    "nothing until it continues from them";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string details(const std::vector<LedgerProblem>& problems) {
  std::vector<std::string> texts;
  for (const LedgerProblem& p : problems) texts.push_back(p.detail);
  return join(texts, "; ");
}

std::string resolve_command(uint32_t epoch) {
  return fmt::format("brimlo device resolve-epoch {} --keep <device>", epoch);
}

}  // namespace

LedgerHealth ledger_health(const HealthFacts& facts) {
  const Alarm& a = facts.alarm;
  LedgerHealth h;
  h.own_head = facts.own_head;
  h.problems = a.problems;
  if (a.storage_ahead)
    h.problems.push_back({"behind_storage",
                          fmt::format("a storage holds this device's ledger up to #{}, this device only up to #{}",
                                      *a.storage_ahead, facts.own_head)});
  if (a.fork)
    h.problems.push_back({"forked", *a.fork});
  else if (facts.fenced)
    h.problems.push_back({"fenced", std::string(kFencedDetail)});
  for (uint32_t e : facts.unresolved_epochs) h.problems.push_back({"epoch_fork", facts.fork_detail(e)});
  if (a.no_ledger_anywhere)
    h.problems.push_back(
        {"no_ledger_anywhere", "no storage holds any record of where the blocks are, while the folders hold files"});

  if (a.repairing) {
    h.state = "repairing";
    h.automatic = true;
  } else if (a.fork) {
    h.state = "forked";
    h.suggestion = std::string(kReenrol);
  } else if (!facts.unresolved_epochs.empty()) {
    h.state = "epoch_fork";
    h.suggestion = resolve_command(facts.unresolved_epochs.front());
  } else if (!a.problems.empty()) {
    h.state = "rebuild_needed";
    h.suggestion = std::string(kRebuildCommand);
    h.automatic = true;
  } else if (a.no_ledger_anywhere) {
    h.state = "no_ledger";
    h.suggestion = "brimlo ledger rebuild --from-storage";
    h.automatic = true;
  } else if (facts.fenced || a.storage_ahead) {
    h.state = "fenced";
    h.suggestion = std::string(kRebuildCommand);
    h.automatic = facts.own_head == 0;
  }

  for (const auto& [id, b] : a.watch.behind) h.behind.push_back(b);
  for (const LedgerBehind& b : h.behind) {
    if (b.pulls < 3) continue;
    if (b.source == "peer")
      h.warnings.push_back(fmt::format(
          "a storage may be withholding or rolling back ledger batches of {} (a peer holds #{}, the storages give #{})",
          b.name, b.seen, b.held));
    else
      h.warnings.push_back(fmt::format(
          "a storage may be withholding ledger batches of {} (held up to #{}, another device holds #{})", b.name,
          b.held, b.seen));
  }
  for (const std::string& r : a.watch.rollback) h.warnings.push_back(r);
  for (const auto& [storage, keys] : a.watch.junk) h.junk_objects += keys.size();
  if (h.junk_objects > 0)
    h.warnings.push_back(fmt::format(
        "{} objects under this device's ledger name on the storages were not signed by it (junk, ignored); `{}` "
        "deletes them",
        h.junk_objects, "brimlo ledger clean-junk --yes"));
  if (a.watch.malformed > 0)
    h.warnings.push_back(
        fmt::format("{} ledger batches on a storage did not parse or verify and were skipped", a.watch.malformed));
  h.notes = a.notes;
  h.storage_ahead = a.storage_ahead;
  h.batches_malformed = a.watch.malformed;
  h.batches_refused = a.watch.refused;
  h.events_refused = a.watch.events_refused;
  return h;
}

Status ensure_ledger_writable(const HealthFacts& facts) {
  const Alarm& a = facts.alarm;
  if (a.fork) return Error::fmt("{}; this device signs nothing more: {}", *a.fork, kReenrol);
  if (!facts.unresolved_epochs.empty()) {
    const uint32_t e = facts.unresolved_epochs.front();
    return Error::fmt("{}; nothing is signed until you keep one: run `{} {} --keep <device>`", facts.fork_detail(e),
                      "brimlo device resolve-epoch", e);
  }
  if (!a.problems.empty())
    return Error::fmt(
        "{}; nothing is signed until it is restored from the storages: run `{}` (the background service does this "
        "by itself)",
        details(a.problems), kRebuildCommand);
  if (facts.fenced)
    return Error::fmt(
        "the storages hold newer ledger batches of this device than it has (restored from an older copy?); run `{}` "
        "to continue from them, or {} if another copy of this device is in use",
        kRebuildCommand, kReenrol);
  return {};
}

std::string LedgerHealth::describe() const {
  if (state == "ok") return warnings.empty() ? "ok" : "ok; warning: " + join(warnings, "; ");
  std::string text = details(problems);
  if (problems.empty()) {
    text = state;
    for (char& c : text)
      if (c == '_') c = ' ';
  }
  if (!suggestion) return text;
  const std::string action =
      suggestion->starts_with("brimlo ") ? fmt::format("run `{}`", *suggestion) : *suggestion;
  text = fmt::format("{}; rebuild recommended: {}", text, action);
  if (automatic) text += " (the background service does this by itself)";
  return text;
}

json::Value LedgerHealth::to_json() const {
  json::Value v = json::Value::object();
  v["state"] = state;
  v["problems"] = json::array_of(problems);
  v["notes"] = notes;
  v["automatic"] = automatic;
  v["suggestion"] = suggestion ? json::Value(*suggestion) : json::Value(nullptr);
  v["own_head"] = own_head;
  v["storage_ahead"] = storage_ahead ? json::Value(*storage_ahead) : json::Value(nullptr);
  if (!behind.empty()) v["behind"] = json::array_of(behind);
  v["batches_malformed"] = batches_malformed;
  v["batches_refused"] = batches_refused;
  v["events_refused"] = events_refused;
  v["junk_objects"] = junk_objects;
  if (!warnings.empty()) v["warnings"] = warnings;
  return v;
}

Result<LedgerHealth> LedgerHealth::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LedgerHealth", kHealthFields, false));
  LedgerHealth h;
  BRIMLO_TRY(f.req("state", h.state));
  BRIMLO_TRY(f.opt("problems", h.problems));
  BRIMLO_TRY(f.opt("notes", h.notes));
  BRIMLO_TRY(f.req("automatic", h.automatic));
  BRIMLO_TRY(f.opt("suggestion", h.suggestion));
  BRIMLO_TRY(f.req("own_head", h.own_head));
  BRIMLO_TRY(f.opt("storage_ahead", h.storage_ahead));
  BRIMLO_TRY(f.opt("behind", h.behind));
  BRIMLO_TRY(f.opt("batches_malformed", h.batches_malformed));
  BRIMLO_TRY(f.opt("batches_refused", h.batches_refused));
  BRIMLO_TRY(f.opt("events_refused", h.events_refused));
  BRIMLO_TRY(f.opt("junk_objects", h.junk_objects));
  BRIMLO_TRY(f.opt("warnings", h.warnings));
  return h;
}

}  // namespace brimlo::engine
