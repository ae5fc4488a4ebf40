#include <gtest/gtest.h>

#include "core/vault/keyring.h"
#include "core/vault/sealed_file.h"
#include "tests/support/device_dir.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::vault {
namespace {

TEST(KeyringFile, EmptyKeyringAndFreshNonces) {
  testing::TempDir tmp;
  auto d = testing::prepare_device(tmp.path() / "device");
  const auto master = d.keys().master.clone();
  auto k = Keyring::load(tmp.path(), master, d.vault.vault_id, d.vault.device_id);
  ASSERT_TRUE(k.ok());
  EXPECT_TRUE(k->folders.empty());
  ASSERT_TRUE(k->save(tmp.path(), master, d.vault.vault_id, d.vault.device_id).ok());
  const std::string first = testing::read_file((tmp.path() / "keyring.enc").string());
  EXPECT_EQ(first.size(), 54u);  // 14 bytes of plaintext and 40 of sealing
  EXPECT_EQ(d.plaintext(kKeyringFile, tmp.path()), R"({"folders":{}})");
  ASSERT_TRUE(k->save(tmp.path(), master, d.vault.vault_id, d.vault.device_id).ok());
  EXPECT_NE(testing::read_file((tmp.path() / "keyring.enc").string()), first);
  EXPECT_TRUE(Keyring::load(tmp.path(), master, d.vault.vault_id, d.vault.device_id).ok());

  tmp.write("keyring.enc", "");
  EXPECT_EQ(Keyring::load(tmp.path(), master, d.vault.vault_id, d.vault.device_id).error().full(),
            "ciphertext too short");
}

TEST(KeyringFile, UnknownMembersDisappearAtTheNextSave) {
  testing::TempDir tmp;
  auto d = testing::prepare_device(tmp.path());
  const auto master = d.keys().master.clone();
  const Binding ids{d.vault.vault_id, d.vault.device_id};
  const std::string rec = R"({"folder_id":"0a","name":"N","key_hex":"","created_by":"d","created_utc":1,"x":2})";
  ASSERT_TRUE(save_sealed_file(d.dir, kKeyringFile, master, ids,
                               crypto::as_bytes(R"({"folders":{"0a":)" + rec + R"(},"y":3})"))
                  .ok());
  auto k = Keyring::load(d.dir, master, d.vault.vault_id, d.vault.device_id);
  ASSERT_TRUE(k.ok()) << k.error().full();
  ASSERT_TRUE(k->save(d.dir, master, d.vault.vault_id, d.vault.device_id).ok());
  EXPECT_EQ(d.plaintext(kKeyringFile),
            R"({"folders":{"0a":{"folder_id":"0a","name":"N","key_hex":"","created_by":"d","created_utc":1,)"
            R"("shared":false,"policy":null,"policy_updated_utc":0,"strongroom":null,"removed_utc":0}}})");
}

}  // namespace
}  // namespace brimlo::vault
