// Adding a storage: the refusals, its credentials, the vault stamp on it, and
// the records a new storage needs to be usable at once.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/logged.h"
#include "core/pool.h"
#include "core/vault/secrets.h"

namespace brimlo {
namespace {

std::string_view kind_label(const StorageSpec& spec) {
  if (std::holds_alternative<StorageSpec::Rclone>(spec.v)) return "rclone destination";
  if (std::holds_alternative<StorageSpec::S3>(spec.v)) return "bucket";
  return "storage";
}

// Where `secrets.enc` keeps the storage's credentials.
std::string secret_key(const StorageSpec& spec) {
  if (const auto* s3 = std::get_if<StorageSpec::S3>(&spec.v); s3 && !s3->secret_ref.empty()) return s3->secret_ref;
  return spec.name();
}

}  // namespace

Status Engine::add_storage_with_secret(const StorageSpec& spec, std::optional<SecretText> secret) {
  return engine::logged_on<Status>("add storage with secret", spec.name(),
                                   [&] { return add_storage_checked(spec, std::move(secret), true); });
}

Status Engine::add_storage_checked(const StorageSpec& spec, std::optional<SecretText> secret, bool probe) {
  const std::string name = spec.name();
  for (const auto& s : config_.storages)
    if (s.name() == name) return Error::fmt("a storage named {} already exists", name);
  if (const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v); dir && dir->cold && dir->carrier)
    return Error("a storage is either a transferrer or cold storage, not both");

  if (const auto* pool = std::get_if<StorageSpec::Pool>(&spec.v)) {
    if (local_vault_.member) return Error("a member device cannot add disk pools");
    if (pool->reserve_percent > 90) return Error("reserve percent must be at most 90");
    BRIMLO_TRY(open_pool(spec));
    config_.storages.push_back(spec);
    BRIMLO_TRY(config_.save(home_));
    return note_written();
  }

  const Id& vault_id = local_vault_.vault_id;
  const Id& device_id = local_vault_.device_id;
  if (secret) {
    auto store = BRIMLO_TRY(vault::SecretStore::load(home_, keys_.master, vault_id, device_id));
    store.secrets.insert_or_assign(secret_key(spec), SecretText(std::string(secret->view())));
    forget_storages();
    BRIMLO_TRY(store.save(home_, keys_.master, vault_id, device_id));
  }
  auto storage = BRIMLO_TRY(open_spec(spec));

  if (probe) {
    if (auto key = spec.location_key()) {
      for (const auto& s : config_.storages) {
        if (s.location_key() != key) continue;
        forget_storages();
        if (secret) {
          // The credentials came with this request only: they go with it.
          auto store = vault::SecretStore::load(home_, keys_.master, vault_id, device_id);
          if (store.ok()) {
            store->secrets.erase(secret_key(spec));
            (void)store->save(home_, keys_.master, vault_id, device_id);
          }
        }
        return Error::fmt("this is the same {} as '{}', already configured here: use that storage instead of adding it twice",
                          kind_label(spec), s.name());
      }
    }
  }

  auto meta = BRIMLO_TRY(storage->get(vault::kMetaObject));
  if (!meta) {
    vault::VaultMeta stamp;
    stamp.vault_id = vault_id;
    stamp.created_utc = local_vault_.created_utc;
    std::string text = stamp.to_bytes();
    BRIMLO_TRY(storage->put_if_absent(vault::kMetaObject,
                                      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  } else {
    auto found = BRIMLO_TRY(vault::VaultMeta::from_bytes(
        std::string_view(reinterpret_cast<const char*>(meta->data()), meta->size())));
    if (found.format_version != vault::kFormatVersion) {
      forget_storages();
      return Error::fmt("storage {} holds a vault of format {}; use another bucket or directory, or delete it first",
                        name, found.format_version);
    }
    if (found.vault_id != vault_id) return Error::fmt("storage {} belongs to another vault", name);
  }

  config_.storages.push_back(spec);
  BRIMLO_TRY(config_.save(home_));
  BRIMLO_TRY(note_written());
  if (!local_vault_.member) BRIMLO_TRY(push_own_batches3());
  return {};
}

}  // namespace brimlo
