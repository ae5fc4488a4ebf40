// The `policy` command: folders' durability policies on an engine opened in
// this process; `check` ends the process with the worst state's number.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/print.h"
#include "cli/roads.h"
#include "core/engine/engine.h"
#include "core/engine/reports.h"
#include "core/policy.h"
#include "core/policy_place.h"
#include "core/policy_eval.h"

namespace brimlo::cli::cases {
namespace {

std::string_view shown(policy::PolicyState s) {
  switch (s) {
    case policy::PolicyState::Ok: return "Ok";
    case policy::PolicyState::AtRisk: return "AtRisk";
    case policy::PolicyState::Violated: return "Violated";
    case policy::PolicyState::Unknown: break;
  }
  return "Unknown";
}

Result<Ended> set(Engine& engine, const PolicyCmd::Set& cmd) {
  policy::Policy p;
  p.min_copies = cmd.min_copies;
  for (const auto& text : cmd.places) {
    auto place = policy::parse_place_spec(text);
    if (!place) return Error("--place expects name=count, e.g. cloud=2");
    p.min_per_place[place->first] = place->second;  // a later count for a place replaces an earlier one
  }
  p.verified_within_days = cmd.verified_within_days;
  BRIMLO_TRY(engine.set_policy(cmd.folder, p));
  fmt::print(stdout, "policy for {}: {}\n", cmd.folder, p.describe());
  return Ended{};
}

Result<Ended> clear(Engine& engine, const PolicyCmd::Clear& cmd) {
  BRIMLO_TRY(engine.set_policy(cmd.folder, std::nullopt));
  fmt::print(stdout, "policy cleared for {}\n", cmd.folder);
  return Ended{};
}

Result<Ended> show(const Engine& engine) {
  for (const auto& [record, path] : engine.folders()) {
    const auto p = record.effective_policy();
    if (!p) fmt::print(stdout, "{}: no policy\n", record.name);
    else fmt::print(stdout, "{}: {}{}\n", record.name, p->describe(), record.policy ? "" : " (default)");
  }
  return Ended{};
}

Status print_json(const std::vector<policy::PolicyReport>& reports) {
  return print(true, reports, [](const auto&) { return std::string(); });
}

Result<Ended> check(const Context& ctx, Engine& engine) {
  const std::vector<policy::PolicyReport> reports = BRIMLO_TRY(engine::policy_check(engine));
  if (reports.empty()) {
    if (ctx.json()) BRIMLO_TRY(print_json(reports));
    else fmt::print(stdout, "no policies set (brimlo policy set <folder> ...)\n");
    return Ended{};
  }
  policy::PolicyState worst = policy::PolicyState::Ok;
  for (const auto& r : reports) worst = std::max(worst, r.state);
  if (ctx.json()) {
    BRIMLO_TRY(print_json(reports));
  } else {
    for (const auto& r : reports) {
      fmt::print(stdout, "{}: {} ({})\n", r.folder, shown(r.state), r.policy.describe());
      for (const auto& reason : r.reasons) fmt::print(stdout, "  - {}\n", reason);
      for (const auto& warning : r.warnings) fmt::print(stdout, "  ! {}\n", warning);
    }
  }
  // Also with 0: the steps `main` runs after a command do not follow a check.
  return Ended{.own_exit = static_cast<int>(worst), .at_once = true};
}

}  // namespace

Result<Ended> policy(const Context& ctx, const Cmd::Policy& cmd) {
  Engine engine = BRIMLO_TRY(open_engine(ctx.home));
  const auto& sub = cmd.command.v;
  if (const auto* s = std::get_if<PolicyCmd::Set>(&sub)) return set(engine, *s);
  if (const auto* c = std::get_if<PolicyCmd::Clear>(&sub)) return clear(engine, *c);
  if (std::holds_alternative<PolicyCmd::Show>(sub)) return show(engine);
  return check(ctx, engine);
}

}  // namespace brimlo::cli::cases
