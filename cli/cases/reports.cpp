#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/print.h"
#include "cli/print_changes.h"
#include "cli/print_ledger.h"
#include "cli/print_status.h"
#include "cli/prompts.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "core/changes.h"
#include "core/engine/changes_ops.h"
#include "core/engine/dupes.h"
#include "core/engine/engine.h"
#include "core/engine/fsck.h"
#include "core/engine/reports.h"
#include "core/engine/status.h"
#include "core/util.h"

namespace brimlo::cli::cases {

namespace {

// One GET of the running service's API; none on any failure.
std::optional<json::Value> service_get(const std::optional<service::Running>& running, std::string_view path) {
  if (!running) return std::nullopt;
  auto body = service::http_call_within("GET", fmt::format("http://127.0.0.1:{}{}", running->file.port, path),
                                        running->file.token.view(), "", 600);
  if (!body) return std::nullopt;
  auto v = json::parse(*body);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

Result<Ended> status_on_engine(const Context& ctx, const std::vector<std::string>& extra) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  engine::StatusReport report = BRIMLO_TRY(engine::status(e));
  BRIMLO_TRY(print(ctx.json(), report,
                   [&](const engine::StatusReport& r) { return status_print::status_text(r, extra); }));
  return Ended{};
}

}  // namespace

// The running service answers first; a service that is locked, busy or gone,
// or whose answer is no vault status, leaves the report to the engine here.
Result<Ended> status(const Context& ctx, const Cmd::Status&) {
  const std::optional<service::Running> running = service::status(ctx.home);
  std::optional<json::Value> answer = service_get(running, "/api/status");
  if (answer && !(answer->is_object() && answer->contains("vault_id"))) answer.reset();
  if (ctx.json()) {
    if (!answer) return status_on_engine(ctx, {});
    // This build keeps no staged move jobs: the list is always empty.
    (*answer)["move_jobs"] = json::Value::array();
    BRIMLO_TRY(print(true, status_print::sorted_keys(*answer), [](const json::Value&) { return std::string(); }));
    return Ended{};
  }
  const auto service = service_get(running, "/api/service");
  const auto state = service_get(running, "/api/state");
  fmt::print(stdout, "{}\n",
             status_print::service_line(running.has_value(), running ? running->file.pid : 0, service, state,
                                        util::now_utc()));
  if (!answer) return status_on_engine(ctx, {});
  fmt::print(stdout, "{}\n", status_print::status_from_value(*answer));
  return Ended{};
}

// With a service running its answer is the only one: a local read could show
// a log the service is changing.
Result<Ended> changes(const Context& ctx, const Cmd::Changes& cmd) {
  std::optional<int64_t> since;
  if (cmd.since) since = BRIMLO_TRY(changes::parse_since(*cmd.since, util::now_utc()));
  engine::ChangesReport report;
  if (auto running = service::status(ctx.home)) {
    std::string url = fmt::format("http://127.0.0.1:{}/api/changes?folder={}&limit={}", running->file.port,
                                  url_escape(cmd.folder), cmd.limit);
    const std::pair<const char*, const std::optional<std::string>*> filters[] = {
        {"path", &cmd.path}, {"device", &cmd.device}, {"user", &cmd.user}};
    for (const auto& [key, value] : filters)
      if (*value) url += fmt::format("&{}={}", key, url_escape(**value));
    if (since) url += fmt::format("&since={}", *since);
    std::string body = BRIMLO_TRY(service::http_call_within("GET", url, running->file.token.view(), "", 600));
    json::Value v = BRIMLO_TRY(json::parse(body));
    report = BRIMLO_TRY(engine::ChangesReport::from_json(v));
  } else {
    Engine e = BRIMLO_TRY(open_engine(ctx.home));
    BRIMLO_TRY(e.history_start(cmd.folder));
    engine::ChangesQuery query;
    query.since = since;
    query.path = cmd.path;
    query.device = cmd.device;
    query.user = cmd.user;
    query.limit = cmd.limit;
    report = BRIMLO_TRY(e.changes(cmd.folder, query));
  }
  BRIMLO_TRY(print(ctx.json(), report, changes_text));
  return Ended{};
}

Result<Ended> help_now(const Context& ctx, const Cmd::HelpNow&) { return not_yet(ctx); }
Result<Ended> fetch_plan(const Context& ctx, const Cmd::FetchPlan&) { return not_yet(ctx); }

// Ends with 1 after the report while blocks are missing or copies corrupt, or
// while another device's ledger is forked.
Result<Ended> fsck(const Context& ctx, const Cmd::Fsck& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  engine::FsckReport report = BRIMLO_TRY(engine::fsck(e, cmd.verify));
  BRIMLO_TRY(print(ctx.json(), report, status_print::fsck_text));
  // The repair run is not part of this build: a fix that has work to do says so.
  if (cmd.fix && report.repairs_queued > 0) return Error("`fsck --fix` is not available in this build yet");
  const bool damaged = !report.chunks_missing.empty() || !report.objects_corrupt.empty();
  if (damaged || !report.forked_devices.empty()) return Ended{1};
  return Ended{};
}

Result<Ended> dupes(const Context& ctx, const Cmd::Dupes& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  std::vector<engine::DupeGroup> groups = BRIMLO_TRY(engine::dupes(e, cmd.folder));
  BRIMLO_TRY(print(ctx.json(), groups, ledger_print::dupes_text));
  return Ended{};
}

Result<Ended> gc(const Context& ctx, const Cmd::Gc&) { return not_yet(ctx); }
Result<Ended> move(const Context& ctx, const Cmd::Move&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
