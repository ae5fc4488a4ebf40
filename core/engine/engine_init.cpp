// Creating a new vault on an empty device directory, writing a new device
// directory (for `init` and for joins), and resetting one.
#include <sys/stat.h>

#include <system_error>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/home_lock.h"
#include "core/engine/logged.h"
#include "core/ledger/shared.h"
#include "core/logging/redact.h"
#include "core/names.h"
#include "core/passphrase.h"
#include "core/signing.h"
#include "core/util.h"

namespace brimlo {
namespace {

constexpr std::string_view kResetFiles[] = {
    "vault.json",        "keys.enc",          "keyring.enc",        "secrets.enc",     "config.json",
    "devices.json",      "clock.json",        "mcp-grants.json",    "mcp-keys.json",   "mcp-keys-used.json",
    "share-request.enc", "share-request.json", "org-request.json",  "software-security-key", "service.log",
    "vault-keys.enc",    "removed.json",      "wiped.json",         "org-state.json",  "org-request.enc",
};
constexpr std::string_view kResetDirs[] = {"state", "ledger", "trash", "block-cache", "exports"};

bool has_metadata(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

Error remove_error(const std::filesystem::path& p, const std::error_code& ec) {
  return Error::os(ec.value()).context("remove " + p.string());
}

SecretText hex_of(const crypto::SecretKey& key) { return SecretText(key.to_hex()); }

}  // namespace

namespace engine {

Status ensure_no_vault(const std::filesystem::path& home) {
  struct stat st {};
  if (::stat((home / vault::kVaultFile).c_str(), &st) != 0) return {};
  std::string what = "a vault";
  if (auto v = util::read_json<vault::LocalVault>(home / vault::kVaultFile); v.ok())
    what = fmt::format("vault {} as device \"{}\"", v->vault_id.short_form(), v->device_name);
  return Error::fmt(
      "this device already holds {} ({}). To start over here, run `brimlo reset --yes` first: it removes this "
      "device's keys and settings; files in folders stay, and the vault's other devices and storages are not touched",
      what, home.string());
}

Result<std::vector<std::string>> reset_device(const std::filesystem::path& home) {
  // Held for the whole reset, so that no exclusive step of another process
  // runs between the removals; its file goes with `state`.
  std::optional<HomeLock> lock;
  if (has_metadata(home / "state")) lock.emplace(BRIMLO_TRY(HomeLock::take(home)));
  std::vector<std::string> removed;
  for (std::string_view name : kResetFiles) {
    std::filesystem::path p = home / name;
    if (!has_metadata(p)) continue;
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec) return remove_error(p, ec);
    removed.emplace_back(name);
  }
  for (std::string_view name : kResetDirs) {
    std::filesystem::path p = home / name;
    if (!has_metadata(p)) continue;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    if (ec) return remove_error(p, ec);
    removed.push_back(std::string(name) + "/");
  }
  return removed;
}

}  // namespace engine

Result<Engine::Created> Engine::init(const std::filesystem::path& home, std::string_view device_name,
                                     std::string_view passphrase) {
  auto run = [&]() -> Result<Created> {
    BRIMLO_TRY(crypto::check_passphrase(passphrase));
    BRIMLO_TRY(names::check_display_name(device_name));
    BRIMLO_TRY(engine::ensure_no_vault(home));
    BRIMLO_TRY(util::private_home(home));
    crypto::SecretKey master = crypto::SecretKey::generate();
    crypto::SigningKey signing = crypto::SigningKey::generate();
    vault::LocalVault vault;
    vault.format_version = vault::kFormatVersion;
    vault.vault_id = Id::random();
    vault.device_id = Id::from_text_unchecked(ledger::device_id_for(signing.verifying_key()));
    vault.device_name = std::string(device_name);
    vault.created_utc = util::now_utc();
    vault.member = false;
    logging::redact::register_key(master.bytes());
    SecretText master_hex = hex_of(master);
    auto epochs = engine::membership::VaultEpochs::genesis(master);
    Engine e = BRIMLO_TRY(write_new(home, std::move(vault), vault::Keys{std::move(master), std::move(signing)},
                                    passphrase, std::move(epochs)));
    // Held in memory only: shown once by the command that ran `init`.
    crypto::SecretKey recovery = crypto::SecretKey::generate();
    logging::redact::register_key(recovery.bytes());
    SecretText recovery_hex = hex_of(recovery);
    e.recovery_key_.emplace(std::move(recovery));
    return Created{std::move(e), std::move(master_hex), std::move(recovery_hex)};
  };
  return engine::logged<Created>("init", run, [](const Created& c) {
    return json::Value::object({{"vault", c.engine.local_vault().vault_id.str()},
                                {"device", c.engine.local_vault().device_id.str()}});
  });
}

Result<Engine> Engine::write_new(const std::filesystem::path& home, vault::LocalVault vault, vault::Keys keys,
                                 std::string_view passphrase, engine::membership::VaultEpochs epochs) {
  BRIMLO_TRY(keys.save(home, passphrase, vault.vault_id, vault.device_id));
  BRIMLO_TRY(util::write_json(home / vault::kVaultFile, vault));
  uint64_t generation = engine::home_lock::read_generation(home);
  ledger::LedgerStore f2 = BRIMLO_TRY(ledger::LedgerStore::open(home / "state" / "f2-ledger"));
  bool member = vault.member;
  Engine e(Loaded{home, std::move(vault), std::move(keys), vault::Config{}, vault::Keyring{}, std::move(f2),
                  engine::DeviceCache{}, std::move(epochs), std::nullopt, generation, engine::ClockState{}});
  BRIMLO_TRY(e.config_.save(home));
  // A new directory that no other engine uses: written without the home lock.
  if (!member) BRIMLO_TRY(e.vault_epochs_.save(home, e.keys_.master, e.local_vault_.vault_id, e.local_vault_.device_id));
  BRIMLO_TRY(e.keyring_.save(home, e.keys_.master, e.local_vault_.vault_id, e.local_vault_.device_id));
  if (member) return e;
  e.device_cache_.devices.insert_or_assign(e.local_vault_.device_id, e.own_record());
  BRIMLO_TRY(e.device_cache_.save(home));
  // The "device enrolled" event goes into this device's first ledger batch here.
  return e;
}

}  // namespace brimlo
