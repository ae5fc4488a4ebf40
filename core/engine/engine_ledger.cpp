// The engine's answers to the ledger operations.
#include "core/engine/engine_ledger.h"

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/membership_devices.h"
#include "core/record/kinds.h"
#include "core/storage.h"

namespace brimlo::engine {

namespace {
constexpr std::string_view kUnbound = "the ledger was reached through a read-only engine";
}

Result<std::unique_ptr<EngineLedger>> EngineLedger::open(const std::filesystem::path& home,
                                                         const vault::LocalVault& vault) {
  auto ledger = std::make_unique<EngineLedger>(
      EngineLedgerHost(home, vault.vault_id.str(), vault.device_id.str(), vault.member));
  ledger->ops = BRIMLO_TRY(LedgerOps::open(ledger->host));
  return ledger;
}

void EngineLedgerHost::bind(const Engine& engine) {
  engine_ = &engine;
  writable_ = nullptr;
  membership3::VaultKeys keys;
  for (const auto& [epoch, key] : engine.vault_epochs().keys) keys.insert(epoch, key.clone());
  vault_keys_ = std::move(keys);
}

void EngineLedgerHost::bind(Engine& engine) {
  bind(static_cast<const Engine&>(engine));
  writable_ = &engine;
}

const Engine& EngineLedgerHost::engine() const { return *engine_; }

const crypto::SecretKey& EngineLedgerHost::master_key() const { return engine().device_keys().master; }

const crypto::SigningKey& EngineLedgerHost::signing_key() const { return engine().device_keys().signing; }

bool EngineLedgerHost::removed() const { return engine().removal().has_value(); }

Status EngineLedgerHost::ensure_active() const { return engine().ensure_active(); }

bool EngineLedgerHost::has_organisation() const { return engine().org_facts().has_value(); }

bool EngineLedgerHost::belongs(const std::string& device_hex) const {
  const std::optional<OrgFacts> org = engine().org_facts();
  return engine().device_facts(org ? &*org : nullptr).belongs(device_hex);
}

bool EngineLedgerHost::org_refuses(const std::string& device_hex) const {
  const std::optional<OrgFacts> org = engine().org_facts();
  return org && org->refusal(device_hex).has_value();
}

bool EngineLedgerHost::storage_failed(const std::string& storage, const Error& error) {
  return engine().health().failed(storage, error);
}

// Unreadable state files are passed over: they prove nothing either way.
bool EngineLedgerHost::folders_hold_files() const {
  const Engine& e = engine();
  for (const auto& [id, record] : e.keyring().folders) {
    if (!record.live() || record.is_backup()) continue;
    auto state = e.load_state<FolderState>(id);
    if (state.ok() && state->holds_files()) return true;
  }
  return false;
}

std::string EngineLedgerHost::device_name(const std::string& device_hex) const {
  const DeviceCache& cache = engine().device_cache();
  for (const auto& [id, record] : cache.devices)
    if (id.str() == device_hex) return record.name;
  for (const auto& [id, member] : cache.members)
    if (id.str() == device_hex) return member.name;
  return device_hex.substr(0, 8);
}

std::vector<uint32_t> EngineLedgerHost::unresolved_epochs() const {
  return engine().vault_epochs().forks.unresolved();
}

std::set<Id16> EngineLedgerHost::epoch_writers(uint32_t epoch) const {
  std::set<Id16> out;
  const auto& found = engine().vault_epochs().forks.found;
  auto it = found.find(epoch);
  if (it == found.end()) return out;
  for (const Id& writer : it->second)
    if (auto id = record::parse_id16(writer.str())) out.insert(*id);
  return out;
}

Result<uint64_t> EngineLedgerHost::next_clock() {
  if (!writable_) return Error(std::string(kUnbound));
  return writable_->tick();
}

Result<std::vector<std::shared_ptr<Storage>>> EngineLedgerHost::metadata_storages() {
  if (!writable_) return Error(std::string(kUnbound));
  auto opened = BRIMLO_TRY(writable_->metadata_storages(true));
  std::vector<std::shared_ptr<Storage>> out;
  out.reserve(opened.size());
  for (auto& [spec, storage] : opened) out.push_back(std::move(storage));
  return out;
}

Result<std::vector<LedgerStorage>> EngineLedgerHost::described_storages(bool include_cold) {
  if (!writable_) return Error(std::string(kUnbound));
  auto opened = BRIMLO_TRY(writable_->metadata_storages(include_cold));
  std::vector<LedgerStorage> out;
  out.reserve(opened.size());
  for (auto& [spec, storage] : opened) {
    const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v);
    out.push_back({spec.name(), std::move(storage), spec.is_cold(), dir && dir->carrier});
  }
  return out;
}

}  // namespace brimlo::engine
