#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/print.h"
#include "cli/print_ledger.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "core/engine/dupes.h"
#include "core/engine/engine.h"
#include "core/engine/ledger_junk.h"
#include "core/engine/ledger_rebuild.h"
#include "core/engine/ledger_status.h"
#include "core/engine/reports.h"

namespace brimlo::cli::cases {

namespace {

// A rebuild reads every ledger again and may verify what the storages hold.
constexpr uint64_t kRebuildWaitSecs = 86'400;

Ended unless_ok(const engine::LedgerHealth& health) { return Ended{health.state == "ok" ? 0 : 1}; }

Result<Ended> print_rebuild(const Context& ctx, const engine::LedgerRebuildReport& report) {
  BRIMLO_TRY(print(ctx.json(), report, ledger_print::describe_rebuild));
  return unless_ok(report.health);
}

// The service's report, or none when the rebuild is left to this process (no
// service, a locked one, or one that could not be reached).
Result<std::optional<engine::LedgerRebuildReport>> rebuild_through_service(const Context& ctx,
                                                                           const LedgerCmd::Rebuild& r) {
  auto running = service::status(ctx.home);
  if (!running) return std::optional<engine::LedgerRebuildReport>();
  json::Value body = json::Value::object();  // keys in sorted order
  body["confirm_cold_read"] = r.confirm_cold_read;
  body["from_storage"] = r.from_storage;
  body["verify"] = r.verify ? json::Value(true) : r.no_verify ? json::Value(false) : json::Value(nullptr);
  body["verify_budget_mib"] = r.verify_budget_mib;
  auto answer = service::http_call_within("POST", fmt::format("http://127.0.0.1:{}/api/ledger/rebuild", running->file.port),
                                          running->file.token.view(), json::compact(body), kRebuildWaitSecs);
  if (!answer) {
    const std::string text = answer.error().full();
    if (text.find("vault is locked") != std::string::npos) return std::optional<engine::LedgerRebuildReport>();
    if (text.find("service answered") != std::string::npos) return service_error(answer.error());
    return std::optional<engine::LedgerRebuildReport>();
  }
  json::Value v = BRIMLO_TRY(json::parse(*answer));
  return std::optional(BRIMLO_TRY(ledger_print::rebuild_from_json(v)));
}

Result<Ended> rebuild(const Context& ctx, const LedgerCmd::Rebuild& r) {
  if (auto report = BRIMLO_TRY(rebuild_through_service(ctx, r))) return print_rebuild(ctx, *report);
  engine::RebuildOptions options;
  // 2^44 MiB and above would overflow the byte count: no limit.
  options.verify_budget = r.verify_budget_mib >= (uint64_t{1} << 44) ? std::numeric_limits<uint64_t>::max()
                                                                      : r.verify_budget_mib * 1'048'576;
  if (r.verify) options.verify = true;
  if (r.no_verify) options.verify = false;
  options.from_storage = r.from_storage;
  options.confirm_cold_read = r.confirm_cold_read;
  // Opened without the ledger warning: the rebuild's own report tells the health.
  auto opened = [&]() -> Result<Engine> {
    SecretString pass = BRIMLO_TRY(passphrase());
    return Engine::open(ctx.home, pass.view());
  }();  // the passphrase is wiped here
  if (!opened) return std::move(opened).error();
  Engine e = std::move(opened).value();
  engine::LedgerRebuildReport report = BRIMLO_TRY(e.ledger_rebuild(options));
  return print_rebuild(ctx, report);
}

}  // namespace

Result<Ended> ledger(const Context& ctx, const Cmd::Ledger& cmd) {
  const LedgerCmd command = cmd.command.value_or(LedgerCmd{LedgerCmd::List{}});
  if (const auto* r = std::get_if<LedgerCmd::Rebuild>(&command.v)) return rebuild(ctx, *r);
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  if (std::holds_alternative<LedgerCmd::Status>(command.v)) {
    engine::LedgerStatus status = BRIMLO_TRY(e.ledger_status(true));
    BRIMLO_TRY(print(ctx.json(), status, ledger_print::describe_ledger_status));
    return unless_ok(status.health);
  }
  if (const auto* junk = std::get_if<LedgerCmd::CleanJunk>(&command.v)) {
    engine::JunkReport report = BRIMLO_TRY(e.ledger_clean_junk(!junk->yes));
    BRIMLO_TRY(print(ctx.json(), report, ledger_print::junk_text));
    return Ended{};
  }
  std::vector<engine::LedgerEntry> entries = BRIMLO_TRY(engine::ledger_entries(e));
  BRIMLO_TRY(print(ctx.json(), entries, ledger_print::entries_text));
  return Ended{};
}

}  // namespace brimlo::cli::cases
