// Small services of the engine that many operations share: the vault's
// folders and finding one, the folders' local state files, the keys of
// format-2 ledger key ids, and the peer-to-peer settings and storage secrets.
#include <algorithm>
#include <limits>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/logging/redact.h"
#include "core/numbers.h"
#include "core/record/kinds.h"
#include "core/vault/secrets.h"

namespace brimlo {
namespace {

// Where the folder is attached on this device: the first folder entry naming it.
const vault::FolderMount* mount_of(const vault::Config& config, const Id& folder) {
  for (const auto& mount : config.folders)
    if (mount.folder_id == folder.str()) return &mount;
  return nullptr;
}

bool counts(const vault::FolderRecord& record) { return record.live() && !record.is_backup(); }

}  // namespace

std::vector<Engine::FolderPlace> Engine::folders() const {
  std::vector<FolderPlace> out;
  for (const auto& [id, record] : keyring_.folders) {
    if (!counts(record)) continue;
    const vault::FolderMount* mount = mount_of(config_, id);
    out.emplace_back(record, mount ? std::optional(mount->path) : std::nullopt);
  }
  return out;
}

Error engine::no_folder_key(std::string_view name) {
  return Error::fmt(
      "this device holds no key of folder {}: ask for it with `brimlo folder request {}` or with Request access on "
      "the Files page, and approve it on a device that has the folder",
      name, name);
}

Result<vault::FolderRecord> Engine::with_key(const vault::FolderRecord& record) const {
  if (!record.strongroom) {
    if (!record.key_hex.empty() || !record.epoch_keys.empty()) return record;
    return engine::no_folder_key(record.name);
  }
  auto unlocked = unlocked_strongrooms_.find(record.folder_id);
  if (unlocked != unlocked_strongrooms_.end() && static_cast<int64_t>(engine::now_secs()) < unlocked->second.second) {
    vault::FolderRecord copy = record;
    copy.key_hex = SecretText(unlocked->second.first.to_hex());
    return copy;
  }
  return Error::fmt("Strongroom {} is locked: unlock it with your security key first (brimlo strongroom unlock {})",
                    record.name, record.name);
}

Result<std::pair<vault::FolderRecord, std::filesystem::path>> Engine::resolve_folder(std::string_view query) const {
  const vault::FolderRecord* found = keyring_.find(query);
  if (!found) return Error::fmt("unknown folder {}", query);
  vault::FolderRecord record = BRIMLO_TRY(with_key(*found));
  const vault::FolderMount* mount = mount_of(config_, record.folder_id);
  if (!mount) return Error::fmt("folder {} is not attached on this device", record.name);
  return std::pair{std::move(record), mount->path};
}

std::filesystem::path Engine::state_path(const std::filesystem::path& home, const Id& folder) {
  return home / "state" / (folder.str() + ".json");
}

std::optional<crypto::SecretKey> Engine::key_for_id(std::string_view key_id) const {
  // A member device holds no vault key, so no ledger key either.
  if (local_vault_.member) return std::nullopt;
  auto ledger_key = [&](uint32_t epoch) -> std::optional<crypto::SecretKey> {
    auto held = vault_epochs_.keys.find(epoch);
    if (held == vault_epochs_.keys.end()) return std::nullopt;
    return held->second.derive_with_prefix(crypto::kFormat0, "ledger");
  };
  if (key_id == "ledger") return ledger_key(0);
  if (key_id.starts_with("ledger@")) {
    auto epoch = numbers::parse_unsigned(key_id.substr(7), std::numeric_limits<uint32_t>::max());
    if (!epoch.ok()) return std::nullopt;
    return ledger_key(static_cast<uint32_t>(*epoch));
  }
  if (key_id == "replica") {
    record::Id16 vault{};
    if (auto parsed = record::parse_id16(local_vault_.vault_id.str())) vault = *parsed;
    auto epoch0 = vault_epochs_.keys.find(0);
    const crypto::SecretKey& base = epoch0 != vault_epochs_.keys.end() ? epoch0->second : keys_.master;
    return base.derive_with_prefix(crypto::kFormat3, "replica-ledger", {std::span<const uint8_t>(vault)});
  }
  return std::nullopt;
}

Status Engine::set_p2p_config(vault::P2pConfig p2p) {
  config_.p2p = std::move(p2p);
  return config_.save(home_);
}

Status Engine::store_secret(std::string_view name, std::string_view secret) const {
  const Id& vault_id = local_vault_.vault_id;
  const Id& device_id = local_vault_.device_id;
  // Kept out of log lines from now on, as every secret the store loads is.
  logging::redact::register_secret(secret);
  auto store = BRIMLO_TRY(vault::SecretStore::load(home_, keys_.master, vault_id, device_id));
  store.secrets.insert_or_assign(std::string(name), SecretText(std::string(secret)));
  return store.save(home_, keys_.master, vault_id, device_id);
}

std::optional<std::set<Id>> Engine::activity_audience() const {
  if (!org_state_ || !org_state_->roster) return std::nullopt;
  const auto& members = org_state_->roster->members;
  const std::string& self = local_vault_.device_id.str();
  auto mine = std::find_if(members.begin(), members.end(), [&](const org::Member& m) { return m.device == self; });
  std::set<Id> out;
  if (mine == members.end()) return out;
  for (const auto& m : members)
    if (m.user == mine->user && m.device != self) out.insert(Id::from_text_unchecked(m.device));
  return out;
}

}  // namespace brimlo
