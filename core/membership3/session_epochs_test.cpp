#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::SessionWorld;
using testing::VaultBuilder;

RevocationRecord revocation(const SessionWorld& w, size_t device, size_t by, uint32_t epoch, uint64_t cutoff) {
  RevocationRecord r;
  r.device = w.id(device);
  r.name = "device";
  r.by = w.id(by);
  r.epoch = epoch;
  r.cutoff_seq = cutoff;
  r.cuts = std::vector<StreamCut>{StreamCut{15, w.id(3), 0, {}, cutoff}};
  return r;
}

// Vault epochs 1 and 2 started by device 0, each removing device 1.
void put_removals(SessionWorld& w) {
  w.put_devices(2);
  for (uint32_t e = 1; e <= 2; ++e) {
    auto r = w.v.epoch_record(e, 0);
    r.removed = {w.id(1)};
    w.put_epoch(0, r);
  }
}

TEST(MembershipVaultEpochs, ConfirmedRevocationsRemoveDevicesAndTheFirstOneWins) {
  SessionWorld w(4, 2, 2);
  put_removals(w);
  w.put_revocation(0, revocation(w, 1, 0, 2, 22));
  w.put_revocation(0, revocation(w, 1, 0, 1, 11), &w.storage(0));
  w.put_revocation(0, revocation(w, 1, 0, 1, 11), &w.storage(1));  // the same record elsewhere
  w.put_revocation(0, revocation(w, 3, 0, 5, 33));  // its epoch is not in the chain
  w.put_revocation(2, revocation(w, 3, 2, 1, 44));  // epoch 1 was not started by its issuer
  auto misnamed = revocation(w, 3, 0, 1, 1);
  misnamed.device = w.id(2);
  const StreamRef stream{Kind::Revocation, w.id(3), w.id(0), {}, {}};
  ASSERT_TRUE(w.v.writer(0, w.storages()).write(w.v.ring(0), stream, std::nullopt, record::KeyId::registry(0), misnamed).ok());
  w.put_revocation(0, revocation(w, 3, 0, 0, 1));  // epoch 0

  auto m = Membership::open_with_admins(VaultBuilder::kVault, w.storages(), w.v.devices[2].signing,
                                        w.v.devices[2].decaps, SessionWorld::keys(0, 2), {}, {});
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_EQ(m->removed, std::set<Id16>{w.id(1)});
  ASSERT_EQ(m->revocations.size(), 1u);
  EXPECT_EQ(m->revocations.at(w.id(1)).cutoff_seq, 11u);
  EXPECT_EQ(m->devices.cuts.at(w.id(1)), *revocation(w, 1, 0, 1, 11).cuts);
  EXPECT_FALSE(m->own_revocation);
  EXPECT_EQ(m->refused.names.size(), 2u);
}

TEST(MembershipVaultEpochs, ThisDevicesRemovalCountsOnceItsIssuerStartedTheNewerEpoch) {
  SessionWorld w(4, 2, 2);
  put_removals(w);
  w.put_revocation(0, revocation(w, 2, 0, 3, 9));
  w.put_revocation(1, revocation(w, 2, 1, 3, 9));  // by a removed device
  auto m = w.open(2, SessionWorld::keys(0, 2));
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_FALSE(m->own_revocation);  // nobody started epoch 3 yet

  auto r = w.v.epoch_record(3, 0);
  r.removed = {w.id(2)};
  w.put_epoch(0, r);
  ASSERT_TRUE(m->refresh().ok());
  ASSERT_TRUE(m->own_revocation);
  EXPECT_EQ(m->own_revocation->by, w.id(0));
  EXPECT_FALSE(m->removed.contains(w.id(2)));
}

TEST(MembershipVaultEpochs, AChainStartedByAnUnknownDeviceFailsTheRefresh) {
  SessionWorld w(3, 2);
  w.put_devices(2, 0);
  w.put_devices(2, 2);
  w.v.put_epochs(w.storages(), 1);
  auto m = w.open(0, SessionWorld::keys(0, 2));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().full(), "vault epoch 2 is signed by an unknown device");
  auto none = w.open(0, VaultKeys{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "no vault key");
}

TEST(MembershipJoin, AnOutOfDateKeyIsRefusedAndTheNewestOneOpensTheChain) {
  SessionWorld w(2, 3);
  w.put_devices(0);  // enrolled before the keys changed
  w.v.put_epochs(w.storages());
  std::string asked;
  const AdminsReader admins = [&](StorageList, std::string_view vault_hex, const VaultKeys& keys) {
    asked = std::string(vault_hex) + "/" + std::to_string(keys.newest_epoch());
    return Result<std::optional<std::set<Id16>>>(std::optional<std::set<Id16>>());
  };
  auto join = [&](uint32_t epoch) {
    return Membership::join_in_vault(VaultBuilder::kVault, "5a", w.storages(), w.v.devices[1].signing,
                                     w.v.devices[1].decaps, VaultBuilder::vault_key(epoch), admins);
  };
  auto stale = join(2);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().full(),
            "this vault key is out of date: a device was removed since (the keys changed then). Use the current vault "
            "key: pair from one of your devices, or print a new recovery kit there");
  auto current = join(3);
  ASSERT_TRUE(current.ok()) << current.error().full();
  EXPECT_EQ(asked, "5a/3");
  EXPECT_EQ(current->vault_keys.all().size(), 4u);
  EXPECT_TRUE(*current->vault_keys.get(0) == VaultBuilder::vault_key(0));
  EXPECT_TRUE(current->vault_kept.empty());
}

}  // namespace
}  // namespace brimlo::membership3
