// How commands reach a vault: opened in this process (`open_engine`), or
// through the running background service (`call_service`), and the device
// passphrase both ask for.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo {
class Engine;
namespace engine {
struct LedgerHealth;
}
}  // namespace brimlo

namespace brimlo::cli {

// The device passphrase: BRIMLO_PASSPHRASE as it is, else a hidden prompt on
// the terminal. Registered for redaction and copied into the passphrase slot.
Result<SecretString> passphrase();

// The last passphrase a command used, taken out of the slot (main unlocks a
// running service with it after the command).
std::optional<SecretString> take_slot_passphrase();

// Opens the vault of `home` with the passphrase and warns about its ledger.
Result<Engine> open_engine(const std::filesystem::path& home);

// One warning line on standard error unless the ledger is "ok".
void warn_ledger(const engine::LedgerHealth& health);

// POSTs `body` to `path` of the running service. None when no service runs for
// `home`; a locked vault is unlocked once and the request sent again.
Result<std::optional<json::Value>> call_service(const std::filesystem::path& home, std::string_view path,
                                                const json::Value& body);

// The service's own `error` text of a refusal, else the whole error text.
Error service_error(const Error& e);

}  // namespace brimlo::cli
