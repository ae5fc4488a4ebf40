#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;
using testing::VaultBuilder;

crypto::SecretKey key_of_byte(uint8_t b) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(b);
  return crypto::SecretKey(bytes);
}

// The folder key of `epoch` that `m` holds, as its first byte; none when not held.
std::optional<uint8_t> held(const Membership& m, const Id16& folder, uint32_t epoch) {
  const FolderKeys* k = m.granted.get(folder);
  if (!k || !k->keys.contains(epoch)) return std::nullopt;
  return k->keys.at(epoch).bytes()[0];
}

std::vector<Participant> owner_and_viewer(const SessionWorld& w) {
  return {{w.id(0), Role::Owner, {6, w.id(0)}}, {w.id(2), Role::Viewer, {6, w.id(0)}}};
}

const uint8_t kKey0 = 0x70;  // the builder's folder key of epoch 0

TEST(MembershipFolderKeys, EpochZeroGrantsAreTakenFromOwnersInOrderAndMustDeriveTheirDedupKey) {
  enum Variant { Normal, OtherKey, BadDedup };
  struct Grant {
    size_t issuer;
    Variant variant;
  };
  struct Case {
    const char* what;
    Role second_role;
    std::vector<Grant> grants;
    std::optional<uint8_t> expected;
  };
  const std::vector<Case> cases{
      {"from the creator", Role::Editor, {{0, Normal}}, kKey0},
      {"from an editor", Role::Editor, {{1, Normal}}, std::nullopt},
      {"with a dedup key its key does not give", Role::Owner, {{0, BadDedup}}, std::nullopt},
      {"two owners disagree: the creator's first", Role::Owner, {{1, OtherKey}, {0, Normal}}, kKey0},
  };
  for (const auto& c : cases) {
    SessionWorld w(3, 0);
    w.put_devices(0);
    const Id16 folder = w.put_folder(0, {{1, c.second_role}, {2, Role::Viewer}});
    for (const auto& g : c.grants) {
      auto grant = w.v.folder_grant(folder, 0, g.issuer, 2, Role::Viewer);
      if (g.variant == OtherKey) {
        grant.key = key_of_byte(0x99);
        grant.dedup_key = dedup_hash_key(grant.key, folder);
      }
      if (g.variant == BadDedup) grant.dedup_key = key_of_byte(0x01);
      w.put_grant(g.issuer, grant);
    }
    auto m = opened(w.open(2, SessionWorld::keys(0, 0)));
    EXPECT_EQ(held(m, folder, 0), c.expected) << c.what;
    EXPECT_TRUE(m.folders.epochs.contains(folder)) << c.what;
  }
}

TEST(MembershipFolderKeys, AGrantBeyondAnUnopenedEpochWaitsUntilThatEpochIsAdopted) {
  SessionWorld w(3, 0);
  w.put_devices(0);
  const Id16 folder = w.put_folder(0, {{2, Role::Viewer}});
  for (uint32_t n = 1; n <= 3; ++n) w.put_folder_epoch(0, folder, n, owner_and_viewer(w));
  w.put_grant(0, w.v.folder_grant(folder, 1, 0, 2, Role::Viewer));
  w.put_grant(0, w.v.folder_grant(folder, 3, 0, 2, Role::Viewer));
  auto m = opened(w.open(2, SessionWorld::keys(0, 0)));
  EXPECT_EQ(held(m, folder, 1), 0x71);
  EXPECT_FALSE(held(m, folder, 3));
  auto epochs = m.folder_epochs(folder);
  EXPECT_EQ(epochs.current(), 1u);
  EXPECT_EQ(epochs.writers.size(), 3u);

  w.put_grant(0, w.v.folder_grant(folder, 2, 0, 2, Role::Viewer));
  ASSERT_TRUE(m.refresh().ok());
  EXPECT_EQ(held(m, folder, 3), 0x73);
  EXPECT_EQ(m.folder_epochs(folder).current(), 3u);
  EXPECT_EQ(m.folder_epochs(folder).records.at(3).participants, owner_and_viewer(w));
}

TEST(MembershipFolderKeys, TwoRecordsOfOneEpochAreSettledByTheGreaterWriterOrLeftUnresolved) {
  SessionWorld w(3, 0, 2);
  w.put_devices(0);
  const Id16 folder = w.put_folder(0, {{1, Role::Owner}, {2, Role::Viewer}});
  w.put_folder_epoch(0, folder, 1, owner_and_viewer(w), &w.storage(0));
  w.put_folder_epoch(1, folder, 1, owner_and_viewer(w), &w.storage(1));
  w.put_grant(0, w.v.folder_grant(folder, 1, 0, 2, Role::Viewer));
  auto m = opened(w.open(2, SessionWorld::keys(0, 0)));
  auto epochs = m.folder_epochs(folder);
  EXPECT_EQ(epochs.writers.at(1), (std::set<Id16>{w.id(0), w.id(1)}));
  ASSERT_TRUE(epochs.records.contains(1));
  EXPECT_EQ(epochs.records.at(1).issuer, std::max(w.id(0), w.id(1)));
  EXPECT_TRUE(epochs.unresolved().empty());

  // Kept for a device whose record does not qualify: nothing at or above it.
  m.folder_fork_choices[{folder, 1}] = w.id(2);
  ASSERT_TRUE(m.refresh().ok());
  epochs = m.folder_epochs(folder);
  EXPECT_EQ(epochs.unresolved(), std::vector<uint32_t>{1});
  EXPECT_TRUE(epochs.records.empty());
  EXPECT_FALSE(held(m, folder, 1));
  EXPECT_FALSE(held(m, folder, 0));
}

TEST(MembershipFolderKeys, RecoveredKeysAreHeldBeforeAnyGrantAndReachGranted) {
  SessionWorld w(3, 0);
  w.put_devices(0);
  const Id16 folder = w.put_folder(0, {{2, Role::Viewer}});
  w.put_folder_epoch(0, folder, 1, owner_and_viewer(w));
  auto m = opened(w.open(2, SessionWorld::keys(0, 0)));
  EXPECT_FALSE(m.granted.get(folder));
  EXPECT_EQ(m.folder_epochs(folder).current(), 0u);
  EXPECT_EQ(m.folder_epochs(folder).writers.size(), 1u);

  FolderKeys keys{dedup_hash_key(VaultBuilder::folder_key(0), folder), folder, {}};
  for (uint32_t n = 0; n <= 1; ++n) keys.keys.emplace(n, VaultBuilder::folder_key(n));
  m.recovered.add(std::move(keys));
  ASSERT_TRUE(m.refresh().ok());
  EXPECT_EQ(held(m, folder, 1), 0x71);
  EXPECT_EQ(m.folder_epochs(folder).current(), 1u);
}

TEST(MembershipDirectory, ARemovedMemberEndsWithARemovalStampedByThisDevice) {
  SessionWorld w(3, 1);
  w.put_devices(0);
  w.revoke(1, 0, 1, 7);
  const Id16 folder = w.put_folder(0, {{1, Role::Editor}, {2, Role::Viewer}});

  auto m = opened(w.open(2, SessionWorld::keys(0, 1)));
  ASSERT_EQ(m.removed, std::set<Id16>{w.id(1)});
  auto dir = m.directory(folder);
  ASSERT_TRUE(dir);
  const Stamp next{m.clock_high + 1, w.id(2)};
  EXPECT_EQ(dir->stamp, next);
  EXPECT_EQ(dir->name, "Photos");
  EXPECT_EQ(dir->creator, w.id(0));
  std::set<Id16> listed;
  for (const auto& e : dir->entries) {
    listed.insert(e.device);
    EXPECT_TRUE(e.vault_device);
    if (e.device != w.id(1)) continue;
    ASSERT_FALSE(e.history.empty());
    EXPECT_EQ(e.history.back(), (std::pair<Stamp, std::optional<Role>>{next, std::nullopt}));
    EXPECT_EQ(e.cutoff_seq, 7u);
  }
  EXPECT_TRUE(listed.contains(w.id(1)));
  EXPECT_FALSE(m.directory(w.id(0)));
}

}  // namespace
}  // namespace brimlo::membership3
