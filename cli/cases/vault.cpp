#include <cstdio>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::cli::cases {

Result<Ended> init(const Context& ctx, const Cmd::Init&) { return not_yet(ctx); }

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

Result<Ended> join(const Context& ctx, const Cmd::Join&) { return not_yet(ctx); }

}  // namespace brimlo::cli::cases
