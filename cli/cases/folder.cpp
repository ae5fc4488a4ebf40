#include <iterator>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/cases/folder_parts.h"
#include "cli/roads.h"
#include "core/engine/engine.h"

namespace brimlo::cli::cases {
namespace {

// The folder membership sub-commands (and `remove` naming a device), whose
// engine operations are not part of this build.
bool membership(const FolderCmd& cmd) {
  using F = FolderCmd;
  if (const auto* r = std::get_if<F::Remove>(&cmd.v)) return r->device.has_value();
  return std::holds_alternative<F::Request>(cmd.v) || std::holds_alternative<F::Requests>(cmd.v) ||
         std::holds_alternative<F::Approve>(cmd.v) || std::holds_alternative<F::Deny>(cmd.v) ||
         std::holds_alternative<F::Members>(cmd.v) || std::holds_alternative<F::Role>(cmd.v) ||
         std::holds_alternative<F::ResolveEpoch>(cmd.v) || std::holds_alternative<F::CreateF3>(cmd.v);
}

}  // namespace

namespace folder_parts {

Error not_yet_sub(const FolderCmd& cmd) {
  static constexpr std::string_view kNames[] = {
      "detach",       "remove",   "request",        "requests", "approve",       "deny",
      "members",      "role",     "resolve-epoch",  "create-f3", "add",          "attach",
      "selective",    "fetch",    "free",           "files",    "ignore",        "check-ignore",
      "set",          "placement", "list",          "repair-marker", "confirm-deletions", "mode",
      "override",     "revert",   "pending",        "deletion-guard"};
  static_assert(std::size(kNames) == std::variant_size_v<decltype(FolderCmd::v)>);
  return Error::fmt("`folder {}` is not available in this build yet", kNames[cmd.v.index()]);
}

}  // namespace folder_parts

// Membership first, then the safety sub-commands, then the running service,
// then an engine opened here.
Result<Ended> folder(const Context& ctx, const Cmd::Folder& c) {
  const FolderCmd& cmd = c.command;
  if (membership(cmd)) return folder_parts::not_yet_sub(cmd);
  Result<std::optional<Ended>> done = folder_parts::safety(ctx, cmd);
  if (!done.ok()) return std::move(done).error();
  if (done->has_value()) return **done;
  Result<std::optional<std::string>> said = folder_parts::via_service(ctx.home, cmd);
  if (!said.ok()) return std::move(said).error();
  if (said->has_value()) {
    fmt::print(stdout, "{}\n", **said);
    return Ended{};
  }
  if (!folder_parts::on_engine_available(cmd)) return folder_parts::not_yet_sub(cmd);
  Engine engine = BRIMLO_TRY(open_engine(ctx.home));
  return folder_parts::on_engine(ctx, engine, cmd);
}

}  // namespace brimlo::cli::cases
