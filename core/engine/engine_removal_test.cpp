// Removing a device through the engine: two device directories share
// local-directory storages, and the removed one learns of it from them.
#include <gtest/gtest.h>

#include "core/engine/device_removal.h"
#include "core/engine/engine.h"
#include "tests/support/device_pair.h"

namespace brimlo {
namespace {

TEST(EngineRemoval, RemovingADeviceRotatesTheVaultKeyAndStopsIt) {
  testing::DevicePair w;
  ASSERT_TRUE(w.a.refresh_members().ok());
  ASSERT_TRUE(w.b.refresh_members().ok());
  const std::string b_id = w.b.local_vault().device_id.str();
  const std::string a_id = w.a.local_vault().device_id.str();
  const uint32_t held = w.a.vault_epochs().keys.rbegin()->first;

  auto itself = w.a.revoke_device(testing::EngineHome::kDeviceName, false);
  ASSERT_FALSE(itself.ok());
  EXPECT_TRUE(itself.error().full().starts_with("a device cannot remove itself: remove it from another device"));
  for (const auto& ids : {std::vector<std::string>{a_id, b_id}, std::vector<std::string>{b_id, a_id}}) {
    auto listed = w.a.revoke_many_as(ids, false);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().full(), "a device cannot remove itself");
  }

  // The target is trimmed; the pull before it lets this device learn of the other.
  auto report = w.a.revoke_device("  Phone ", false);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->device_id, b_id);
  EXPECT_EQ(report->name, "Phone");
  EXPECT_EQ(report->devices, std::vector<std::string>{"Phone"});
  EXPECT_EQ(report->key_epoch, held + 1);
  EXPECT_TRUE(report->keys_sent_to.empty());
  EXPECT_TRUE(w.a.vault_epochs().keys.contains(held + 1));
  EXPECT_TRUE(w.a.device_cache().revoked.contains(b_id));
  EXPECT_EQ(w.a.config().credential_rotation, (std::set<std::string>{"s1", "s2"}));

  auto again = w.a.revoke_device("Phone", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full(), "Phone was already removed");

  // The removed device reads its removal and refuses from then on, without the new key.
  auto refused = w.b.refresh_members();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().has(ErrorKind::DeviceRemoved)) << refused.error().full();
  EXPECT_TRUE(w.b.ensure_active().error().has(ErrorKind::DeviceRemoved));
  EXPECT_FALSE(w.b.vault_epochs().keys.contains(held + 1));
}

}  // namespace
}  // namespace brimlo
