#include <string>
#include <vector>

#include "cli/cases/cases.h"
#include "cli/print.h"
#include "cli/print_sync.h"
#include "cli/roads.h"
#include "core/engine/engine.h"
#include "core/engine/folder_safety.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/pull_folder.h"
#include "core/engine/scan.h"

namespace brimlo::cli::cases {

namespace {

using sync_print::SyncRow;

// One folder's round: its pull, then its push. A folder whose pull stopped on
// a pause is neither pushed nor a failure of the round: the pause is its row.
Result<SyncRow> sync_folder(Engine& e, const std::string& folder) {
  SyncRow row;
  auto pulled = engine::pull::pull(e, folder);
  if (!pulled) {
    auto pause = engine::folder_safety::paused_error(pulled.error());
    if (!pause) return std::move(pulled).error();
    row.pull.folder = folder;
    row.push.folder = folder;
    row.paused = std::move(pause);
    return row;
  }
  row.pull = std::move(pulled).value();
  row.push = BRIMLO_TRY(e.push_with_scan(folder, std::nullopt));
  return row;
}

}  // namespace

Result<Ended> push(const Context& ctx, const Cmd::Push& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  engine::PushReport report = BRIMLO_TRY(e.push_with_scan(cmd.folder, std::nullopt));
  BRIMLO_TRY(print(ctx.json(), report, sync_print::push_text));
  return Ended{};
}

Result<Ended> pull(const Context& ctx, const Cmd::Pull& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  engine::PullReport report = BRIMLO_TRY(engine::pull::pull(e, cmd.folder));
  BRIMLO_TRY(print(ctx.json(), report, sync_print::pull_text));
  return Ended{};
}

// Storages skipped earlier are tried again first; the named folder, else every
// folder attached here, is pulled and pushed; the ledger's health is told
// before the report.
Result<Ended> sync(const Context& ctx, const Cmd::Sync& cmd) {
  Engine e = BRIMLO_TRY(open_engine(ctx.home));
  e.retry_storages_now();
  std::vector<std::string> folders;
  if (cmd.folder) {
    folders.push_back(*cmd.folder);
  } else {
    for (const auto& place : e.folders())
      if (place.second) folders.push_back(place.first.name);
  }
  std::vector<SyncRow> rows;
  for (const std::string& folder : folders) rows.push_back(BRIMLO_TRY(sync_folder(e, folder)));
  warn_ledger(e.ledger3().ledger_health());
  BRIMLO_TRY(print(ctx.json(), sync_print::sync_json(rows),
                   [&](const json::Value&) { return sync_print::sync_text(rows); }));
  return Ended{};
}

}  // namespace brimlo::cli::cases
