#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "tests/support/memory_storage.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;
using testing::VaultBuilder;

VaultKeys keys_with_wrong_zero() {
  VaultKeys keys = SessionWorld::keys(1, 1);
  keys.insert(0, VaultBuilder::vault_key(9));
  return keys;
}

TEST(MembershipVaultGrants, NewerKeysAreAdoptedAndOpenDeviceRecordsSealedUnderThem) {
  SessionWorld w(3, 3);
  w.put_devices(0, 0);
  w.put_devices(0, 2);
  w.put_devices(3, 1);  // enrolled after the keys changed
  w.v.put_epochs(w.storages());
  w.v.put_vault_grant(w.storages(), 0, 2, 3);
  w.v.put_vault_grant(w.storages(), 0, 2, 2);
  auto m = opened(w.open(2, SessionWorld::keys(0, 1)));
  ASSERT_EQ(m.vault_keys.all().size(), 4u);
  for (uint32_t e = 0; e <= 3; ++e) EXPECT_TRUE(*m.vault_keys.get(e) == VaultBuilder::vault_key(e)) << e;
  EXPECT_TRUE(m.devices.devices.contains(w.id(1)));
  EXPECT_FALSE(m.adopt_vault_grants().value());  // nothing newer left
}

TEST(MembershipVaultGrants, AnUnresolvedForkHoldsBackGrantsAtAndAboveIt) {
  SessionWorld w(3, 3, 2);
  w.put_devices(0);
  for (uint32_t e = 1; e <= 2; ++e) w.put_epoch(0, w.v.epoch_record(e, 0));
  w.put_epoch(0, w.v.epoch_record(3, 0), &w.storage(0));
  w.put_epoch(1, w.v.epoch_record(3, 1), &w.storage(1));
  auto m = opened(w.open(2, SessionWorld::keys(0, 1)));
  ASSERT_EQ(m.vault_forks.size(), 1u);
  w.v.put_vault_grant(w.storages(), 0, 2, 3);
  w.v.put_vault_grant(w.storages(), 0, 2, 2);
  m.vault_kept.erase(3);
  ASSERT_TRUE(m.adopt_vault_grants().value());
  EXPECT_EQ(m.vault_keys.newest_epoch(), 2u);
}

TEST(MembershipVaultGrants, AChainThatDisagreesWithThisDeviceIsRefusedWhole) {
  struct Case {
    const char* what;
    bool wrong_held_key;
    bool listed;
  };
  for (const Case c : {Case{"a held key differs", true, true}, Case{"not a member of the epoch", false, false}}) {
    SessionWorld w(3, 2);
    w.put_devices(1);
    w.put_epoch(0, w.v.epoch_record(1, 0));
    auto second = w.v.epoch_record(2, 0);
    if (!c.listed) second.devices = {w.id(0), w.id(1)};
    w.put_epoch(0, second);
    w.v.put_vault_grant(w.storages(), 0, 2, 2);
    auto m = opened(w.open(2, c.wrong_held_key ? keys_with_wrong_zero() : SessionWorld::keys(0, 1)));
    EXPECT_EQ(m.vault_keys.newest_epoch(), 1u) << c.what;
    EXPECT_TRUE(m.refused.names.empty()) << c.what;
  }
}

TEST(MembershipVaultGrants, MissingKeysGoToCurrentDevicesThatHaveNoGrantYet) {
  SessionWorld w(4, 2);
  w.put_devices(0);
  w.v.put_epochs(w.storages());
  w.v.put_vault_grant(w.storages(), 2, 1, 2);  // whoever wrote it, device 1 has one
  auto m = opened(w.open(0, SessionWorld::keys(0, 2)));
  m.org_held = {w.id(3)};
  auto sent = m.grant_missing_vault_keys();
  ASSERT_TRUE(sent.ok()) << sent.error().full();
  EXPECT_EQ(*sent, std::vector<Id16>{w.id(2)});
  EXPECT_TRUE(m.grant_missing_vault_keys().value().empty());

  // Device 2 reads the grant it was sent.
  auto receiver = opened(w.open(2, SessionWorld::keys(0, 1)));
  EXPECT_EQ(receiver.vault_keys.newest_epoch(), 2u);
}

TEST(MembershipVaultGrants, AVaultWithOnlyEpochZeroNeedsNoGrantsAndNoReads) {
  SessionWorld w(2, 0);
  w.put_devices(0);
  auto counted = std::make_shared<testing::FaultStorage>(std::shared_ptr<Storage>(&w.storage(), [](Storage*) {}));
  auto m = opened(Membership::open_with_admins(VaultBuilder::kVault, {counted.get()}, w.v.devices[0].signing,
                                               w.v.devices[0].decaps, SessionWorld::keys(0, 0), {}, {}));
  const uint64_t lists = counted->calls(testing::StorageOp::List);
  EXPECT_TRUE(m.grant_missing_vault_keys().value().empty());
  EXPECT_EQ(counted->calls(testing::StorageOp::List), lists);
}

}  // namespace
}  // namespace brimlo::membership3
