// Opening a device directory. The steps run in one order, listed here once;
// opening takes no lock and writes nothing of its own beyond the mode fixes.
#include <string>

#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/home_lock.h"
#include "core/engine/logged.h"
#include "core/util.h"

namespace brimlo {
namespace {

constexpr uint16_t kOnlyFormat = vault::kFormatVersion;

Result<vault::LocalVault> read_local_vault(const std::filesystem::path& home) {
  auto v = util::read_json<vault::LocalVault>(home / vault::kVaultFile);
  if (!v.ok()) return std::move(v).error().context(fmt::format("no vault in {}", home.string()));
  return v;
}

json::Value open_summary(const Engine& e) {
  return json::Value::object(
      {{"vault", e.local_vault().vault_id.str()}, {"device", e.local_vault().device_id.str()}});
}

}  // namespace

namespace engine {

Status check_format(uint16_t format) {
  if (format > kOnlyFormat)
    return Error::fmt(
        "this vault uses storage format {}, which is newer than this version of Brimlo reads ({}). Update "
        "Brimlo on this device",
        format, kOnlyFormat);
  if (format < kOnlyFormat)
    return Error::fmt(
        "this vault uses storage format {}, which this version of Brimlo ({}) does not read (0.0.1-alpha.15 "
        "wrote format 2). Recreate the vault: run `brimlo reset --yes` on this device, then `brimlo init`, and "
        "sync your files into the new vault",
        format, kOnlyFormat);
  return {};
}

}  // namespace engine

Result<Engine> Engine::open_steps(const std::filesystem::path& home, std::string_view passphrase) {
  vault::LocalVault vault = BRIMLO_TRY(read_local_vault(home));
  BRIMLO_TRY(engine::check_format(vault.format_version));
  BRIMLO_TRY(util::private_home(home));
  uint64_t generation = engine::home_lock::read_generation(home);
  // A wrong passphrase stops here, before anything sealed is read.
  vault::Keys keys = BRIMLO_TRY(vault::Keys::load(home, passphrase, vault.vault_id, vault.device_id));
  vault::Keyring keyring = BRIMLO_TRY(vault::Keyring::load(home, keys.master, vault.vault_id, vault.device_id));
  auto epochs = BRIMLO_TRY(engine::membership::VaultEpochs::load(home, keys.master, vault.vault_id, vault.device_id));
  auto removal = engine::membership::read_removed(home);
  engine::Clock clock = BRIMLO_TRY(util::read_json_or_default<engine::Clock>(home / engine::kClockFile));
  vault::Config config = BRIMLO_TRY(vault::Config::load(home));
  ledger::LedgerStore f2 = BRIMLO_TRY(ledger::LedgerStore::open(home / "state" / "f2-ledger"));
  auto ledger = BRIMLO_TRY(engine::EngineLedger::open(home, vault));
  engine::DeviceCache devices = BRIMLO_TRY(engine::DeviceCache::load(home));
  Engine e(Loaded{home, std::move(vault), std::move(keys), std::move(config), std::move(keyring), std::move(f2),
                  std::move(ledger), std::move(devices), std::move(epochs), std::move(removal), generation,
                  engine::ClockState::starting_at(clock.lamport)});
  // The local copy of the membership, the journals of waiting events and the
  // ledger alarms need the assembled engine.
  e.load_ledger_state();
  return e;
}

Result<Engine> Engine::open(const std::filesystem::path& home, std::string_view passphrase) {
  return engine::logged<Engine>("open", [&] { return open_steps(home, passphrase); }, open_summary);
}

}  // namespace brimlo
