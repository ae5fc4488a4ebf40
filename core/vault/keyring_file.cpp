// The keyring's file, `keyring.enc`, in the sealed local file form.
#include "core/vault/keyring.h"
#include "core/vault/sealed_file.h"

namespace brimlo::vault {

Result<Keyring> Keyring::load(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
                              const Id& device_id) {
  auto doc = BRIMLO_TRY(open_sealed_json(dir, kKeyringFile, master, {vault_id, device_id}));
  if (!doc) return Keyring{};
  auto keyring = from_json(*doc);
  json::wipe(*doc);
  return keyring;
}

Status Keyring::save(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
                     const Id& device_id) const {
  return save_sealed_json(dir, kKeyringFile, master, {vault_id, device_id}, to_json());
}

}  // namespace brimlo::vault
