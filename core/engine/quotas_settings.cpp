// The vault-wide settings of each storage (quotas and drains) and the stable
// keys under which devices recognise a storage.
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/quotas.h"
#include "core/engine/storage_identity.h"
#include "core/hex.h"
#include "core/pool_files.h"
#include "core/storage.h"

namespace brimlo {

namespace {

std::filesystem::path storage_keys_path(const std::filesystem::path& home) {
  return home / "state" / "storage-keys.json";
}

// A cached or read key must be hex; the text is kept as it was given.
std::optional<std::string> as_key(const std::string& text) {
  if (text.empty() || !Id::from_hex(text).ok()) return std::nullopt;
  return Id::from_hex(text)->str();
}

}  // namespace

StorageSettings Engine::storage_settings(std::string_view storage) const {
  auto it = config_.storage_settings.find(std::string(storage));
  return it == config_.storage_settings.end() ? StorageSettings{} : it->second.settings;
}

std::set<std::string> Engine::closed_storages() const {
  std::set<std::string> out;
  for (const auto& [name, entry] : config_.storage_settings)
    if (entry.settings.drain) out.insert(name);
  return out;
}

Result<QuotaStatus> Engine::set_storage_quota(std::string_view storage, const engine::quotas::QuotaChange& bytes,
                                              const engine::quotas::QuotaChange& objects) {
  const StorageSpec* spec = engine::configured_storage(config_, storage);
  if (!spec) return Error::fmt("unknown storage {}", storage);
  const bool changing = bytes.changes() || objects.changes();
  const bool setting = bytes.kind == engine::quotas::QuotaChange::Kind::Set ||
                       objects.kind == engine::quotas::QuotaChange::Kind::Set;
  // Clearing stays possible everywhere, so an old quota can always be removed.
  if (std::holds_alternative<StorageSpec::Pool>(spec->v) && setting)
    return Error::fmt(
        "{} is a disk pool: each disk keeps space free instead (reserve percent); quotas are for storages such as "
        "S3 buckets",
        storage);
  if (engine::is_carrier(*spec) && setting)
    return Error::fmt("{} is a transferrer: it empties itself as devices receive what it carries", storage);
  if ((bytes.kind == engine::quotas::QuotaChange::Kind::Set && bytes.value == 0) ||
      (objects.kind == engine::quotas::QuotaChange::Kind::Set && objects.value == 0))
    return Error("a quota must be more than zero; clear it instead");
  if (changing) {
    StorageSettings settings = storage_settings(storage);
    bytes.apply(settings.quota_bytes);
    objects.apply(settings.quota_objects);
    BRIMLO_TRY(publish_storage_settings(storage, std::move(settings)));
  }
  return quota_status(storage);
}

Status Engine::publish_storage_settings(std::string_view storage, StorageSettings settings) {
  const std::map<std::string, std::string> keys = storage_keys();
  if (!keys.contains(std::string(storage))) return Error::fmt("unknown storage {}", storage);
  int64_t previous = 0;
  if (auto it = config_.storage_settings.find(std::string(storage)); it != config_.storage_settings.end())
    previous = it->second.updated_utc + 1;
  else
    previous = 1;
  SettingsEntry entry;
  entry.settings = std::move(settings);
  entry.updated_utc = std::max(previous, static_cast<int64_t>(engine::now_secs()));
  config_.storage_settings.insert_or_assign(std::string(storage), std::move(entry));
  BRIMLO_TRY(config_.save(home_));
  const OpenedStorages targets = BRIMLO_TRY(metadata_storages(true));
  if (targets.empty())
    return Error("the storage settings could not be published: no storage holds the vault's records");
  return {};
}

std::map<std::string, std::string> Engine::storage_keys() {
  const std::filesystem::path path = storage_keys_path(home_);
  std::map<std::string, std::string> read;
  if (auto value = util::read_json_or_default<json::Value>(path); value.ok() && value->is_object()) {
    if (!json::read_into(*value, read).ok()) read.clear();
  }
  std::map<std::string, std::string> cached;
  for (const auto& [name, key] : read)
    if (engine::configured_storage(config_, name)) cached.emplace(name, key);

  std::map<std::string, std::string> out;
  for (const StorageSpec& spec : config_.storages) {
    const std::string& name = spec.name();
    if (auto it = cached.find(name); it != cached.end()) {
      out.insert_or_assign(name, it->second);
      continue;
    }
    std::optional<std::string> key;
    if (std::holds_alternative<StorageSpec::Pool>(spec.v)) {
      key = as_key(pool_identity(name).pool_id);
    } else if (auto opened = open_spec(spec); opened.ok()) {
      if (auto identity = engine::storage_identity(**opened); identity.ok()) key = as_key(*identity);
    }
    if (key) {
      cached.insert_or_assign(name, *key);
      out.insert_or_assign(name, *key);
      continue;
    }
    // Neither the pool nor the storage answers: a key derived from the name,
    // the same on every device that holds the vault key of epoch 0.
    const auto& held = vault_epochs_.keys;
    const crypto::SecretKey& base = held.contains(0) ? held.at(0) : keys_.master;
    const crypto::SecretKey derived = base.derive_with_prefix("e2ee-sync-format/0", "storage-settings");
    const std::string text = fmt::format("name:{}", name);
    const crypto::Hash32 h = crypto::blake3_keyed(
        derived.bytes(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    out.insert_or_assign(name, hex::encode(h));
  }
  if (cached != read) {
    json::Value j = json::Value::object();
    for (const auto& [name, key] : cached) j[name] = key;
    (void)util::write_json(path, j);
  }
  return out;
}

}  // namespace brimlo
