#include "cli/dispatch.h"

#include <cstdio>

#include <fmt/format.h>

#include "cli/commands/root.h"
#include "cli/home.h"
#include "cli/roads.h"
#include "cli/service.h"

namespace brimlo::cli {
namespace {

namespace fs = std::filesystem;

struct Context {
  const Cli& cli;
  fs::path home;
};

Result<Ended> not_yet(const Context& ctx) {
  return Error::fmt("`{}` is not available in this build yet", top_level_names().at(ctx.cli.command.tag()));
}

// Hands the passphrase to the running service; there is no in-process road.
Result<Ended> unlock(const Context& ctx, const Cmd::Unlock& cmd) {
  if (cmd.with_recovery_key) return not_yet(ctx);
  auto running = service::status(ctx.home);
  if (!running)
    return Error(
        "no background service is running here: start it with `brimlo service start` (a command that opens the "
        "vault itself asks for the recovery words when it needs them)");
  SecretString pass = BRIMLO_TRY(passphrase());
  json::Value body = json::Value::object();
  body["passphrase"] = std::string(pass.view());
  body["recovery_words"] = nullptr;
  std::string text = json::compact(body);
  auto& copy = body["passphrase"].get_ref<std::string&>();
  secure_wipe(copy.data(), copy.capacity());
  auto sent = service::http_call_within("POST", fmt::format("http://127.0.0.1:{}/api/unlock", running->file.port),
                                        running->file.token.view(), text, 600);
  secure_wipe(text.data(), text.capacity());
  BRIMLO_TRY(sent);
  fmt::print(stdout, "The background service is unlocked.\n");
  return Ended{};
}

Result<Ended> service_cmd(const Context& ctx, const Cmd::Service& cmd) {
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

template <typename... F>
struct Cases : F... {
  using F::operator()...;
};
template <typename... F>
Cases(F...) -> Cases<F...>;

}  // namespace

Result<Ended> run(const Cli& cli) {
  Context ctx{cli, BRIMLO_TRY(home(cli.home))};
  return std::visit(Cases{
                        [&](const Cmd::Unlock& c) { return unlock(ctx, c); },
                        [&](const Cmd::Service& c) { return service_cmd(ctx, c); },
                        // The other commands' bodies are not part of this build yet.
                        [&](const auto&) { return not_yet(ctx); },
                    },
                    cli.command.v);
}

}  // namespace brimlo::cli
