#include "core/vault/secrets.h"

#include <gtest/gtest.h>

#include "core/vault/sealed_file.h"
#include "tests/support/device_dir.h"
#include "tests/support/tempdir.h"

namespace brimlo::vault {
namespace {

TEST(SecretStore, AbsentFileIsAnEmptyStore) {
  testing::TempDir tmp;
  auto d = testing::prepare_device(tmp.path() / "device");
  const auto master = d.keys().master.clone();
  auto store = SecretStore::load(tmp.path(), master, d.vault.vault_id, d.vault.device_id);
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(store->secrets.empty());
  ASSERT_TRUE(store->save(tmp.path(), master, d.vault.vault_id, d.vault.device_id).ok());
  EXPECT_EQ(d.plaintext(kSecretsFile, tmp.path()), R"({"secrets":{}})");
}

TEST(SecretStore, ChangesReplaceTheWholeStore) {
  testing::TempDir tmp;
  auto d = testing::prepare_device(tmp.path());
  const auto master = d.keys().master.clone();
  auto store = *SecretStore::load(d.dir, master, d.vault.vault_id, d.vault.device_id);
  store.secrets.insert_or_assign(std::string(testing::PreparedDevice::kSecretName), SecretText("new value"));
  store.secrets.emplace("a-first", SecretText("x"));
  ASSERT_TRUE(store.save(d.dir, master, d.vault.vault_id, d.vault.device_id).ok());
  EXPECT_EQ(d.plaintext(kSecretsFile), R"({"secrets":{"a-first":"x","s3:bucket":"new value"}})");
}

TEST(SecretStore, DamagedFiles) {
  testing::TempDir tmp;
  auto d = testing::prepare_device(tmp.path());
  const auto master = d.keys().master.clone();
  tmp.write("secrets.enc", std::string(39, 'x'));
  EXPECT_EQ(SecretStore::load(d.dir, master, d.vault.vault_id, d.vault.device_id).error().full(),
            "open secrets.enc: ciphertext too short");

  // Sealed as it should be, but not a store: the reader's own error, bare.
  ASSERT_TRUE(save_sealed_file(d.dir, kSecretsFile, master, {d.vault.vault_id, d.vault.device_id},
                               crypto::as_bytes(R"({"secrets":{"a":1}})"))
                  .ok());
  EXPECT_EQ(SecretStore::load(d.dir, master, d.vault.vault_id, d.vault.device_id).error().full(),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace brimlo::vault
