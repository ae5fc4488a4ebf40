#include <cstdio>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/service.h"

namespace brimlo::cli::cases {

Result<Ended> service(const Context& ctx, const Cmd::Service& cmd) {
  if (std::holds_alternative<ServiceCmd::Status>(cmd.command.v)) {
    if (service::status(ctx.home)) return not_yet(ctx);
    fmt::print(stdout, "not running\n");
    return Ended{1};
  }
  if (std::holds_alternative<ServiceCmd::Stop>(cmd.command.v)) {
    bool was_running = BRIMLO_TRY(service::stop(ctx.home));
    fmt::print(stdout, "{}\n", was_running ? "stop requested" : "not running");
    return Ended{};
  }
  return not_yet(ctx);
}

}  // namespace brimlo::cli::cases
