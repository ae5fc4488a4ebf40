// The Engine record: assembly, its own device record, and local state that
// other processes or the user may change on disk (configuration, keyring,
// device cache).
#include "core/engine/engine.h"

#include "core/engine/engine_parts.h"
#include "core/engine/logged.h"
#include "core/engine/members3.h"
#include "core/env/clock.h"
#include "core/log.h"
#include "core/hex.h"
#include "core/pack_context.h"
#include "core/signing.h"

namespace brimlo {

namespace engine {
uint64_t now_secs() {
  int64_t secs = env::unix_now();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}
}  // namespace engine

Engine::Engine(Loaded l)
    : pack_context_(std::make_shared<PackContext>()),
      home_(std::move(l.home)),
      health_(home_),
      local_vault_(std::move(l.vault)),
      keys_(std::move(l.keys)),
      config_(std::move(l.config)),
      keyring_(std::move(l.keyring)),
      f2_ledger_(std::move(l.f2_ledger)),
      ledger_(std::move(l.ledger)),
      device_cache_(std::move(l.devices)),
      vault_epochs_(std::move(l.epochs)),
      removal_(std::move(l.removal)),
      org_state_(org::OrgState::load(home_)),
      storage_cache_(std::make_unique<StorageCache>()),
      legacy_view_(std::make_unique<engine::LegacyView>()),
      generation_(l.generation),
      clock_(l.clock) {}

Engine::Engine(Engine&&) noexcept = default;
Engine::~Engine() = default;

vault::DeviceRecord Engine::own_record() const {
  vault::DeviceRecord r;
  r.device_id = local_vault_.device_id;
  r.name = local_vault_.device_name;
  r.pubkey_hex = hex::encode(keys_.signing.verifying_key().to_bytes());
  r.enrolled_utc = static_cast<int64_t>(engine::now_secs());
  return r;
}

Status Engine::save_devices() {
  BRIMLO_TRY(device_cache_.save(home_));
  return note_written();
}

// The configuration re-serialised, then the folders this device lists with
// where each is attached; a part that does not serialise counts as empty.
std::string Engine::local_snapshot() const {
  std::string out;
  if (auto cfg = config_.to_json(); cfg.ok()) out = json::compact(*cfg);
  out += '|';
  json::Value folders = json::Value::array();
  for (const auto& [id, record] : keyring_.folders) {
    if (!record.live() || record.is_backup()) continue;
    json::Value place = nullptr;
    for (const auto& mount : config_.folders) {
      if (mount.folder_id != id.str()) continue;
      auto p = json::path_value(mount.path);
      if (!p.ok()) return out;
      place = std::move(*p);
      break;
    }
    folders.push_back(json::Value::array({id.str(), record.name, std::move(place)}));
  }
  out += json::compact(folders);
  return out;
}

Result<bool> Engine::reload_local_inner() {
  std::string before = local_snapshot();
  config_ = BRIMLO_TRY(vault::Config::load(home_));
  forget_storages();
  keyring_ = BRIMLO_TRY(vault::Keyring::load(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));
  legacy_view_->reset();
  return local_snapshot() != before;
}

Result<bool> Engine::reload_local() {
  return engine::logged<bool>(
      "reload local", [&] { return reload_local_inner(); }, [](bool changed) { return json::Value(changed); });
}

void Engine::reset_view() {
  legacy_view_->reset();
  ledger3().reset_view();
}

engine::LedgerOps& Engine::ledger3() {
  ledger_->host.bind(*this);
  return *ledger_->ops;
}

const engine::LedgerOps& Engine::ledger3() const {
  ledger_->host.bind(*this);
  return *ledger_->ops;
}

const std::optional<crypto::SecretKey>& Engine::recovery_key() const { return ledger_->ops->core().recovery_key; }

bool Engine::ledger_forked() const { return ledger_->ops->fenced(); }

void Engine::set_ledger_forked(bool forked) { ledger_->ops->set_fenced(forked); }

Result<std::optional<uint64_t>> Engine::commit3() { return ledger3().commit3(); }

Status Engine::push_own_batches3() { return ledger3().push_own_batches3(); }

void Engine::load_members3() {
  if (auto loaded = load_members3_local(); !loaded.ok())
    log::warn(engine::kLogTarget, "membership records kept here could not be read: {}", loaded.error().full());
}

void Engine::load_ledger_state() {
  load_members3();
  ledger3().load_journals_and_alarm();
}

}  // namespace brimlo
