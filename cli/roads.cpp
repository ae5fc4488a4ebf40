#include "cli/roads.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "cli/console.h"
#include "cli/service.h"
#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/logging/redact.h"

namespace brimlo::cli {
namespace {

std::mutex g_slot_mu;
std::optional<SecretString> g_slot;

void fill_slot(std::string_view passphrase) {
  std::lock_guard lock(g_slot_mu);
  g_slot = SecretString(std::string(passphrase));  // the old value is wiped by the assignment
}

// The text the local API answers for every route while its vault is locked.
constexpr std::string_view kVaultLocked = "vault is locked";

Result<std::string> send(const service::ServiceFile& sf, std::string_view path, const std::string& body) {
  return service::http_call_within("POST", fmt::format("http://127.0.0.1:{}{}", sf.port, path), sf.token.view(),
                                   body, 600);
}

}  // namespace

Result<SecretString> passphrase() {
  if (const char* v = std::getenv("BRIMLO_PASSPHRASE"); v != nullptr && json::valid_utf8(v)) {
    logging::redact::register_secret(v);
    fill_slot(v);
    return SecretString(std::string(v));
  }
  Console& c = console();
  if (!c.stdin_is_terminal()) return Error("no passphrase: set BRIMLO_PASSPHRASE, or run from a terminal to be asked");
  SecretString answer = BRIMLO_TRY_CTX(c.read_hidden("Brimlo passphrase for this device: "), "read the passphrase");
  if (answer.empty()) return Error("empty passphrase");
  logging::redact::register_secret(answer.view());
  fill_slot(answer.view());
  return answer;
}

std::optional<SecretString> take_slot_passphrase() {
  std::lock_guard lock(g_slot_mu);
  std::optional<SecretString> out = std::move(g_slot);
  g_slot.reset();
  return out;
}

Result<Engine> open_engine(const std::filesystem::path& home) {
  auto opened = [&]() -> Result<Engine> {
    SecretString pass = BRIMLO_TRY(passphrase());
    return Engine::open(home, pass.view());
  }();  // the passphrase is wiped here, whatever the outcome
  if (!opened) return std::move(opened).error();
  Engine engine = std::move(opened).value();
  warn_ledger(engine.ledger3().ledger_health());
  return engine;
}

void warn_ledger(const engine::LedgerHealth& health) {
  if (health.state == "ok") return;
  console().err(fmt::format("warning: ledger: {}\n", health.describe()));
}

Error service_error(const Error& e) {
  std::string text = e.full();
  size_t sep = text.find(": ");
  if (sep != std::string::npos) {
    auto v = json::parse(std::string_view(text).substr(sep + 2));
    if (v && v->is_object()) {
      auto it = v->find("error");
      if (it != v->end() && it->is_string()) return Error(it->get<std::string>());
    }
  }
  return Error(std::move(text));
}

Result<std::optional<json::Value>> call_service(const std::filesystem::path& home, std::string_view path,
                                                const json::Value& body) {
  auto running = service::status(home);
  if (!running) return std::optional<json::Value>();
  const std::string text = json::compact(body);
  auto answer = send(running->file, path, text);
  // Only the API's own locked answer is worth an unlock; other texts with
  // "locked" in them (a locked Strongroom folder) are the answer.
  if (!answer && service_error(answer.error()).message().find(kVaultLocked) != std::string::npos) {
    SecretString pass = BRIMLO_TRY(passphrase());
    if (service::unlock_running(home, pass.view())) answer = send(running->file, path, text);
  }
  if (!answer) return service_error(answer.error());
  auto v = json::parse(*answer);
  return std::optional<json::Value>(v ? std::move(v).value() : json::Value());
}

}  // namespace brimlo::cli
