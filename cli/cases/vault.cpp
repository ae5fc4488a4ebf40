// `init` creates a vault on an engine of its own; `unlock` only hands the
// passphrase (and the recovery words) to the running service. `join` is in
// vault_join.cpp.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/cases/cases.h"
#include "cli/cases/secret_out.h"
#include "cli/recovery_input.h"
#include "cli/roads.h"
#include "cli/service.h"
#include "core/engine/engine.h"
#include "core/engine/kit_text.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::cli::cases {
namespace {

// Room for a JSON line of these texts quoted (at worst six bytes a byte) and
// 64 bytes of keys, so that the line never moves and leaves a copy behind.
size_t room_for(std::initializer_list<std::string_view> texts) {
  size_t n = 64;
  for (auto t : texts) n += 6 * t.size() + 2;
  return n;
}

}  // namespace

Result<Ended> init(const Context& ctx, const Cmd::Init& cmd) {
  SecretString pass = BRIMLO_TRY(passphrase());
  Engine::Created created = BRIMLO_TRY(Engine::init(ctx.home, cmd.name, pass.view()));
  SecretString kit = BRIMLO_TRY(engine::recovery_kit_text(created.engine));
  const auto& vault = created.engine.local_vault();
  if (ctx.json()) {
    WipedLine line(room_for({vault.device_id.str(), kit.view(), vault.vault_id.str(), created.master_hex.view()}));
    std::string& out = line.text();
    out += "{\"device_id\":";
    json::append_quoted(out, vault.device_id.str());
    out += ",\"kit\":";
    json::append_quoted(out, kit.view());
    out += ",\"vault_id\":";
    json::append_quoted(out, vault.vault_id.str());
    out += ",\"vault_key\":";
    json::append_quoted(out, created.master_hex.view());
    out += "}\n";
    write_out(out);
    return Ended{};
  }
  fmt::print(stdout, "Vault {} created; this device is {}.\n", vault.vault_id.str(), vault.device_id.str());
  write_out("Vault key (needed to join other devices; shown once, keep it offline):\n  ");
  write_out(created.master_hex.view());
  write_out("\n\n");
  write_out(kit.view());
  write_out(
      "Write both word sets down now; they are not shown again. `brimlo folder add` asks for the recovery words to "
      "make the folder's recovery copy (or give them to the background service once with `brimlo unlock "
      "--with-recovery-key`).\n"
      "Next: once storages are added, see `brimlo recovery guide` for everything to keep in case all your devices "
      "are lost.\n");
  return Ended{};
}

// Hands the passphrase to the running service; there is no in-process road.
Result<Ended> unlock(const Context& ctx, const Cmd::Unlock& cmd) {
  auto running = service::status(ctx.home);
  if (!running)
    return Error(
        "no background service is running here: start it with `brimlo service start` (a command that opens the "
        "vault itself asks for the recovery words when it needs them)");
  SecretString pass = BRIMLO_TRY(passphrase());
  std::optional<SecretString> words;
  if (cmd.with_recovery_key) words.emplace(BRIMLO_TRY(recovery_words_text(cmd.recovery_file)));
  WipedLine body(room_for({pass.view(), words ? words->view() : std::string_view()}));
  std::string& text = body.text();
  text += "{\"passphrase\":";
  json::append_quoted(text, pass.view());
  text += ",\"recovery_words\":";
  if (words) json::append_quoted(text, words->view());
  else text += "null";
  text += '}';
  BRIMLO_TRY(service::http_call_within("POST", fmt::format("http://127.0.0.1:{}/api/unlock", running->file.port),
                                       running->file.token.view(), text, 600));
  if (words) fmt::print(stdout, "The background service is unlocked and keeps the recovery words until it stops or is locked.\n");
  else fmt::print(stdout, "The background service is unlocked.\n");
  return Ended{};
}

}  // namespace brimlo::cli::cases
