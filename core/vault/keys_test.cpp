#include "core/vault/keys.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"
#include "core/vault/keyring.h"
#include "core/vault/secrets.h"
#include "core/logging/redact.h"
#include "tests/support/device_dir.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::vault {
namespace {

using testing::PreparedDevice;

// The bytes of every vault file, to show that a failure wrote nothing.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = testing::read_file(e.path().string());
  return out;
}

const char* kUnlockFailed = "unlock failed: wrong passphrase or damaged key file";
const char* kRejected = "decryption failed: wrong key, wrong context or tampered data";

TEST(DeviceDirectory, UnlocksAndDerivesFolderKeysOfEveryEpoch) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  auto local = util::read_json<LocalVault>(d.dir / kVaultFile);
  ASSERT_TRUE(local.ok()) << local.error().full();

  auto keys = Keys::load(d.dir, PreparedDevice::kPassphrase, local->vault_id, local->device_id);
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->master, d.keys().master);
  EXPECT_EQ(keys->signing.to_bytes().span().size(), 64u);
  EXPECT_EQ(keys->signing.verifying_key().to_bytes(), d.keys().signing.verifying_key().to_bytes());

  auto keyring = Keyring::load(d.dir, keys->master, local->vault_id, local->device_id);
  ASSERT_TRUE(keyring.ok()) << keyring.error().full();
  const FolderRecord* folder = keyring->find(PreparedDevice::kFolderName);
  ASSERT_NE(folder, nullptr);
  auto folder_keys = folder->keys();
  ASSERT_TRUE(folder_keys.ok()) << folder_keys.error().full();
  EXPECT_EQ(folder_keys->current_epoch(), 2u);
  EXPECT_TRUE(folder_keys->chunk_key(1, std::string(64, 'c')).ok());
  EXPECT_TRUE(folder_keys->chunk_key(2, std::string(64, 'c')).ok());

  auto secrets = SecretStore::load(d.dir, keys->master, local->vault_id, local->device_id);
  ASSERT_TRUE(secrets.ok()) << secrets.error().full();
  EXPECT_EQ(secrets->secrets.at(std::string(PreparedDevice::kSecretName)).view(), PreparedDevice::kSecretValue);

  // Everything unlocked is known to the log redaction from then on.
  auto hidden = [](std::string_view secret) {
    return logging::redact::scrub(fmt::format("value {} end", secret)).view().find(secret) == std::string_view::npos;
  };
  EXPECT_TRUE(hidden(PreparedDevice::kPassphrase));
  EXPECT_TRUE(hidden(PreparedDevice::kSecretValue));
  EXPECT_TRUE(hidden(hex::encode(keys->master.bytes())));
  EXPECT_TRUE(hidden(hex::encode(keys->signing.to_bytes().span())));
  EXPECT_TRUE(hidden(hex::encode(folder_keys->dedup_key().bytes())));
}

TEST(DeviceDirectory, WrongPassphraseFailsAndChangesNothing) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  auto before = snapshot(d.dir);
  auto keys = Keys::load(d.dir, "creme brulee for breakfast", d.vault.vault_id, d.vault.device_id);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().full(), std::string(kUnlockFailed) + ": " + kRejected);
  EXPECT_EQ(snapshot(d.dir), before);
}

TEST(DeviceDirectory, DecomposedPassphraseOpensComposedKeyFile) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  auto keys = Keys::load(d.dir, "cre\u0300me bru\u0302le\u0301e for breakfast", d.vault.vault_id, d.vault.device_id);
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->master, d.keys().master);
}

TEST(DeviceDirectory, FilesCopiedUnderAnotherVaultOrDeviceDoNotOpen) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  Keys keys = d.keys();
  const Id other = Id::from_text_unchecked("0123456789abcdef0123456789abcdef");
  for (bool other_vault : {true, false}) {
    const Id& vault_id = other_vault ? other : d.vault.vault_id;
    const Id& device_id = other_vault ? d.vault.device_id : other;
    SCOPED_TRACE(other_vault ? "another vault" : "another device");

    auto unlocked = Keys::load(d.dir, PreparedDevice::kPassphrase, vault_id, device_id);
    ASSERT_FALSE(unlocked.ok());
    EXPECT_EQ(unlocked.error().full(), std::string(kUnlockFailed) + ": " + kRejected);
    auto keyring = Keyring::load(d.dir, keys.master, vault_id, device_id);
    ASSERT_FALSE(keyring.ok());
    EXPECT_EQ(keyring.error().full(), kRejected);
    auto secrets = SecretStore::load(d.dir, keys.master, vault_id, device_id);
    ASSERT_FALSE(secrets.ok());
    EXPECT_EQ(secrets.error().full(), std::string("open secrets.enc: ") + kRejected);
  }
}

TEST(KeyFile, SavedFormAndFreshSealing) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  Keys keys = d.keys();
  ASSERT_TRUE(keys.save(tmp.path(), PreparedDevice::kPassphrase, d.vault.vault_id, d.vault.device_id).ok());
  std::string first = testing::read_file((tmp.path() / kKeysFile).string());
  auto file = KeyFile::from_json(*json::parse(first));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(json::pretty(file->to_json()), first);
  EXPECT_EQ(file->params.kdf, "argon2id");
  EXPECT_EQ(file->params.m_kib, 65536u);
  EXPECT_EQ(file->params.salt_hex.size(), 32u);
  EXPECT_EQ(file->blob_hex.size(), 532u);  // hybrid: 226 bytes of plaintext, 40 of sealing

  ASSERT_TRUE(keys.save(tmp.path(), PreparedDevice::kPassphrase, d.vault.vault_id, d.vault.device_id).ok());
  auto second = *KeyFile::from_json(*json::parse(testing::read_file((tmp.path() / kKeysFile).string())));
  EXPECT_NE(second.params.salt_hex, file->params.salt_hex);
  EXPECT_NE(second.blob_hex.substr(0, 48), file->blob_hex.substr(0, 48));
  auto back = Keys::load(tmp.path(), PreparedDevice::kPassphrase, d.vault.vault_id, d.vault.device_id);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(back->master, keys.master);
}

TEST(KeyFile, ShortPassphraseIsRefusedBeforeAnythingIsWritten) {
  testing::TempDir tmp;
  PreparedDevice d = testing::prepare_device(tmp.path());
  std::filesystem::remove(tmp.path() / kKeysFile);
  auto st = d.keys().save(tmp.path(), "eleven char", d.vault.vault_id, d.vault.device_id);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), "the passphrase must be at least 12 characters long");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / kKeysFile));
}

// A file sealed under the exact, unnormalised text of a passphrase, with a
// legacy Ed25519-only signing key, as earlier versions could leave it.
TEST(KeyFile, UnnormalisedPassphraseAndLegacySigningKeyStillOpen) {
  testing::TempDir tmp;
  const Id vault_id = Id::from_text_unchecked("aa"), device_id = Id::from_text_unchecked("bb");
  const std::string typed = "cafe\u0301 au lait, please";  // not in NFC
  KeyFile file{crypto::PassphraseParams::make_new(), {}};
  auto key = crypto::passphrase_key_raw(typed, file.params);
  ASSERT_TRUE(key.ok());
  std::string material = R"({"master_hex":")" + std::string(64, '7') + R"(","signing_hex":")" + std::string(64, '9') +
                         R"(","later":1})";
  auto blob = crypto::encrypt(key->bytes(), key_file_aad(vault_id, device_id), crypto::as_bytes(material));
  file.blob_hex = hex::encode(*blob);
  ASSERT_TRUE(util::write_json(tmp.path() / kKeysFile, file).ok());

  auto keys = Keys::load(tmp.path(), typed, vault_id, device_id);
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_FALSE(keys->signing.has_ml_dsa());
  EXPECT_EQ(keys->master.to_hex(), std::string(64, '7'));
}

TEST(KeyFile, ReadingErrors) {
  testing::TempDir tmp;
  const Id a = Id::from_text_unchecked("aa");
  auto no_file = Keys::load(tmp.path(), "whatever passphrase", a, a);
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().message(), "read " + (tmp.path() / kKeysFile).string());

  const std::string params = R"({"kdf":"argon2id","m_kib":65536,"t":3,"p":1,"salt_hex":"00"})";
  tmp.write("keys.enc", R"({"params":)" + params + R"(,"later":true})");
  auto missing = Keys::load(tmp.path(), "whatever passphrase", a, a);
  EXPECT_EQ(missing.error().full(), "parse " + (tmp.path() / kKeysFile).string() + ": missing field `blob_hex`");

  tmp.write("keys.enc", R"({"params":)" + params + R"(,"blob_hex":"0g"})");
  EXPECT_EQ(Keys::load(tmp.path(), "whatever passphrase", a, a).error().full(), "Invalid character 'g' at position 1");

  tmp.write("keys.enc", R"({"params":{"kdf":"argon2id","m_kib":1024,"t":3,"p":1,"salt_hex":"00"},"blob_hex":"00"})");
  EXPECT_EQ(Keys::load(tmp.path(), "whatever passphrase", a, a).error().full(),
            "passphrase parameters below the required minimum");
}

}  // namespace
}  // namespace brimlo::vault
