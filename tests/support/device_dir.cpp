#include "tests/support/device_dir.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/util.h"
#include "core/vault/keyring.h"
#include "core/vault/secrets.h"

namespace brimlo::testing {
namespace {

constexpr std::string_view kVaultId = "5a17ed0a5a17ed0a5a17ed0a5a17ed0a";
constexpr std::string_view kDeviceId = "de71ce00de71ce00de71ce00de71ce00";
constexpr std::string_view kMasterHex = "6d61737465722d6b65792d6f662d7468652d707265706172656421212121210a";
// A hybrid signing key: the Ed25519 seed, then the ML-DSA-65 seed.
constexpr std::string_view kSigningHex =
    "27ffb1d0df5c853682fd5f25b20338976f4e7c7685c61fb985262144663f4a3f"
    "a5230b5a4228d7de86d17c88e413834d0058881ac3d250cd00e9e3b659470c1f";

std::string key_text(char c) { return std::string(64, c); }

void check(const Status& st) { ASSERT_TRUE(st.ok()) << st.error().full(); }

}  // namespace

vault::Keys PreparedDevice::keys() const {
  auto master = crypto::SecretKey::from_hex(kMasterHex);
  auto signing_bytes = hex::decode(kSigningHex);
  auto signing = crypto::SigningKey::from_bytes(*signing_bytes);
  return vault::Keys{std::move(*master), std::move(*signing)};
}

std::string PreparedDevice::plaintext(vault::SealedFile file, const std::filesystem::path& in) const {
  auto plain = vault::open_sealed_file(in.empty() ? dir : in, file, keys().master, {vault.vault_id, vault.device_id});
  if (!plain.ok() || !*plain) {
    ADD_FAILURE() << file.name << " did not open" << (plain.ok() ? "" : ": " + plain.error().full());
    return {};
  }
  return std::string(reinterpret_cast<const char*>((*plain)->data()), (*plain)->size());
}

PreparedDevice prepare_device(const std::filesystem::path& dir) {
  PreparedDevice d;
  d.dir = dir;
  d.vault.vault_id = Id::from_text_unchecked(std::string(kVaultId));
  d.vault.device_id = Id::from_text_unchecked(std::string(kDeviceId));
  d.vault.device_name = "test device";
  d.vault.created_utc = 1700000000;
  vault::Keys keys = d.keys();
  check(keys.save(dir, PreparedDevice::kPassphrase, d.vault.vault_id, d.vault.device_id));
  check(util::write_json(dir / vault::kVaultFile, d.vault));

  vault::Keyring keyring;
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::string(PreparedDevice::kFolderId));
  r.name = PreparedDevice::kFolderName;
  r.key_hex = SecretText(key_text('0'));
  r.created_by = d.vault.device_id.str();
  r.created_utc = d.vault.created_utc;
  r.epoch_keys.emplace(1, SecretText(key_text('1')));
  r.epoch_keys.emplace(2, SecretText(key_text('2')));
  keyring.folders.emplace(r.folder_id, r);
  check(keyring.save(dir, keys.master, d.vault.vault_id, d.vault.device_id));

  vault::SecretStore store;
  store.secrets.emplace(PreparedDevice::kSecretName, SecretText(std::string(PreparedDevice::kSecretValue)));
  check(store.save(dir, keys.master, d.vault.vault_id, d.vault.device_id));
  return d;
}

}  // namespace brimlo::testing
