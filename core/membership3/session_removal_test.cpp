#include <algorithm>

#include <gtest/gtest.h>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/membership3/session.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;

// Devices 0 to 3 of a vault at epoch 0, each with its device record.
struct World {
  SessionWorld w{4, 0};
  World() { w.put_devices(0); }
  Membership open(size_t d) const { return opened(w.open(d, SessionWorld::keys(0, 0))); }
  Id16 id(size_t d) const { return w.id(d); }
};

TEST(MembershipRemoval, RefusalsComeBeforeAnythingIsWrittenOrJournalled) {
  World x;
  Membership m = x.open(0);
  m.removed.insert(x.id(3));
  int journalled = 0;
  m.pending_hook = [&](const PendingKey&, bool) -> Status {
    ++journalled;
    return {};
  };
  const Id16 stranger{0x42};
  const struct {
    std::vector<std::pair<Id16, uint64_t>> targets;
    std::string message;
  } cases[] = {
      {{}, "no device to remove"},
      {{{x.id(0), 1}, {x.id(1), 1}}, "a device cannot remove itself"},
      {{{x.id(1), 1}, {x.id(0), 1}}, "a device cannot remove itself"},
      {{{stranger, 1}}, hex::encode(stranger) + " is not a current device of the vault"},
      {{{x.id(3), 1}}, hex::encode(x.id(3)) + " is not a current device of the vault"},
  };
  for (const auto& c : cases) {
    auto r = m.remove_devices_at(c.targets, false, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), c.message);
  }
  EXPECT_EQ(journalled, 0);
  EXPECT_TRUE(x.w.storage().list("vault/epochs/").value().empty());
}

TEST(MembershipRemoval, TheRemovedDeviceLearnsItAndTheOthersTakeTheNewKey) {
  World x;
  Membership a = x.open(0);
  std::vector<std::pair<engine::membership::PendingVaultKey, bool>> journal;
  a.pending_hook = [&](const PendingKey& k, bool add) -> Status {
    const auto& v = std::get<engine::membership::PendingVaultKey>(k);
    journal.emplace_back(engine::membership::PendingVaultKey{v.epoch, v.k3.clone(), v.targets, v.wipe, v.cuts}, add);
    return {};
  };
  auto report = a.remove_devices_at({{x.id(2), 7}}, true, nullptr);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->epoch, 1u);
  EXPECT_EQ(report->keys_sent_to, (std::vector<Id16>{x.id(0), x.id(1), x.id(3)}));
  EXPECT_EQ(a.removed, std::set<Id16>{x.id(2)});
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_TRUE(journal[0].second);
  EXPECT_FALSE(journal[1].second);
  EXPECT_EQ(journal[0].first.epoch, 1u);
  EXPECT_TRUE(journal[0].first.wipe);

  Membership removed = x.open(2);
  ASSERT_TRUE(removed.own_revocation);
  EXPECT_EQ(removed.own_revocation->by, x.id(0));
  EXPECT_EQ(removed.own_revocation->cutoff_seq, 7u);
  EXPECT_TRUE(removed.own_revocation->wipe);
  EXPECT_EQ(removed.vault_keys.newest_epoch(), 0u);

  Membership other = x.open(1);
  EXPECT_EQ(other.vault_keys.newest_epoch(), 1u);
  EXPECT_TRUE(*other.vault_keys.get(1) == journal[0].first.k3);
  EXPECT_EQ(other.removed, std::set<Id16>{x.id(2)});
  EXPECT_FALSE(other.own_revocation);

  // The remaining three may go on removing down to one device, never to none.
  auto again = other.remove_devices_at({{x.id(0), 1}, {x.id(3), 1}}, false, nullptr);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(again->epoch, 2u);
  EXPECT_EQ(again->keys_sent_to, std::vector<Id16>{x.id(1)});
}

TEST(MembershipRemoval, TheNewEpochFollowsTheHighestNumberListedAndAReadableNewerOneIsRefused) {
  World x;
  Membership a = x.open(0);
  // An unreadable part under a higher number still takes that number.
  const std::vector<uint8_t> junk{1, 2, 3};
  ASSERT_TRUE(x.w.storage().put_if_absent("vault/epochs/0000000000000003-0000.rec", junk).ok());
  auto report = a.remove_devices_at({{x.id(1), 0}}, false, nullptr);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->epoch, 4u);
  auto opened_epoch = open_vault_epoch(x.w.storages(), testing::VaultBuilder::kVault, 4, *a.vault_keys.get(4), std::nullopt);
  ASSERT_TRUE(opened_epoch);
  EXPECT_EQ(opened_epoch->record.previous, 0u);
  EXPECT_EQ(opened_epoch->record.removed, std::vector<Id16>{x.id(1)});
  std::vector<Id16> staying{x.id(0), x.id(2), x.id(3)};
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(opened_epoch->record.devices, staying);

  // Device 3 has not taken the key of epoch 4 yet: it must sync first.
  Membership behind = x.open(3);
  behind.vault_keys = SessionWorld::keys(0, 0);
  auto refused = behind.remove_devices_at({{x.id(2), 0}}, false, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(),
            "another device changed the vault keys and this device has not received them yet; sync, then try again");
}

TEST(MembershipRemoval, StreamCutsStopAtTheFirstGap) {
  World x;
  const Id16 f1{0x01}, f2{0x02};
  FolderRecord body;
  auto put = [&](const Id16& folder, uint64_t seq) {
    body.folder = folder;
    const StreamRef stream{Kind::Folder, folder, x.id(1), {}, {}};
    auto w = x.w.v.writer(1, x.w.storages());
    ASSERT_TRUE(w.write(x.w.v.ring(1), stream, seq, record::KeyId::registry(0), body).ok());
  };
  for (uint64_t seq : {1, 2, 3, 5}) put(f1, seq);
  for (uint64_t seq : {2, 3}) put(f2, seq);

  Membership a = x.open(0);
  auto cuts = a.signed_stream_cuts(x.id(1));
  ASSERT_TRUE(cuts.ok()) << cuts.error().full();
  const std::vector<StreamCut> expected{StreamCut{static_cast<uint8_t>(Kind::Folder), f1, 0, {}, 3}};
  EXPECT_EQ(*cuts, expected);
  EXPECT_TRUE(a.signed_stream_cuts(x.id(2)).value().empty());

  auto report = a.remove_devices_at({{x.id(1), 0}}, false, nullptr);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(x.open(2).revocations.at(x.id(1)).cuts, *cuts);
}

TEST(MembershipRemoval, FoldersOwnedHereAreRekeyedAndTheOthersAreLeftListed) {
  World x;
  Membership a = x.open(0);
  auto owned = a.create_folder("Owned", {});
  ASSERT_TRUE(owned.ok()) << owned.error().full();
  ASSERT_TRUE(a.approve(*owned, x.id(1), Role::Editor).ok());
  const Id16 theirs = x.w.put_folder(2, {{0, Role::Editor}, {1, Role::Viewer}});
  ASSERT_TRUE(a.refresh().ok());

  auto report = a.remove_devices_at({{x.id(1), 9}}, false, nullptr);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->rekeyed, (std::vector<std::pair<Id16, uint32_t>>{{*owned, 1u}}));
  EXPECT_EQ(report->not_rekeyed, std::vector<Id16>{theirs});
  const FolderEpochs epochs = a.folder_epochs(*owned);
  EXPECT_EQ(epochs.current(), 1u);
  EXPECT_TRUE(epochs.removed_at(x.id(1), 1));
  EXPECT_TRUE(a.granted.holds(*owned, 1));
  // Nothing is left for a later session to catch up on.
  EXPECT_TRUE(a.rekey_after_removals(nullptr).empty());
}

}  // namespace
}  // namespace brimlo::membership3
