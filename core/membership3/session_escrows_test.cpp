#include <algorithm>

#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;
using testing::VaultBuilder;

crypto::SecretKey recovery_key() { return crypto::SecretKey(std::array<uint8_t, 32>{7, 7, 7}); }

TEST(MembershipEscrows, FoldersComeBackFromOwnersEscrowsAndOnlyOrphanedOnesAreClaimedOnce) {
  SessionWorld w(4, 1, 2);
  w.put_devices(0);
  const auto rk = recovery_key();

  // Device 0 keeps its records on the second storage only.
  auto zero = opened(w.open(0, SessionWorld::keys(0, 0)));
  zero.write_targets = std::vector<Storage*>{&w.storage(1)};
  auto orphan = zero.create_folder("Orphan", {}, &rk);
  ASSERT_TRUE(orphan.ok()) << orphan.error().full();
  EXPECT_TRUE(w.storage(0).list("vault/escrow/").value().empty());
  EXPECT_FALSE(w.storage(1).list("vault/escrow/").value().empty());

  auto two = opened(w.open(2, SessionWorld::keys(0, 0)));
  auto kept = two.create_folder("Kept", {}, &rk);
  ASSERT_TRUE(kept.ok()) << kept.error().full();
  // An escrow by a device that never owned the folder is not taken.
  auto three = opened(w.open(3, SessionWorld::keys(0, 0)));
  FolderKeys forged{dedup_hash_key(VaultBuilder::folder_key(0), *kept), *kept, {}};
  forged.keys.emplace(0, VaultBuilder::folder_key(0));
  ASSERT_TRUE(three.write_escrow(forged, 0, rk).ok());

  w.revoke(0, 1, 1, 100);
  auto one = opened(w.open(1, SessionWorld::keys(0, 1)));
  ASSERT_TRUE(one.removed.contains(w.id(0)));
  auto keys = one.recover_all_folders(rk);
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  ASSERT_EQ(keys->size(), 2u);
  for (const auto& k : *keys) {
    const FolderKeys* original = (k.folder == *orphan ? zero : two).granted.get(k.folder);
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(k.keys.at(0) == original->keys.at(0));
    EXPECT_TRUE(one.granted.holds(k.folder, 0));
  }
  EXPECT_EQ(one.folders.get(*orphan)->role(w.id(1)), Role::Owner);
  EXPECT_FALSE(one.folders.get(*kept)->role(w.id(1)));
  const auto names = w.storage(0).list("vault/folders/").value();
  EXPECT_TRUE(one.claim_recovered_folders().value().empty());
  EXPECT_EQ(w.storage(0).list("vault/folders/").value(), names);

  // A later session is handed the keys and holds them without any grant.
  auto later = opened(w.open(1, SessionWorld::keys(0, 1)));
  EXPECT_FALSE(later.granted.holds(*kept, 0));
  for (auto& k : *keys) later.add_recovered(std::move(k));
  EXPECT_TRUE(later.granted.holds(*kept, 0));
  ASSERT_TRUE(later.refresh().ok());
  EXPECT_TRUE(later.granted.holds(*kept, 0));
}

TEST(MembershipEscrows, WritingNeedsTheFirstVaultKeyAndTheEpochsKey) {
  SessionWorld w(2, 1);
  w.put_devices(0);
  w.v.put_epochs(w.storages());
  const auto rk = recovery_key();
  const Id16 folder = w.put_folder(0, {});
  FolderKeys keys{dedup_hash_key(VaultBuilder::folder_key(0), folder), folder, {}};
  keys.keys.emplace(0, VaultBuilder::folder_key(0));

  auto without_first = opened(w.open(0, SessionWorld::keys(0, 1)));
  without_first.vault_keys = SessionWorld::keys(1, 1);
  EXPECT_EQ(without_first.write_escrow(keys, 0, rk).error().message(), "K3 of vault epoch 0 is not held here");
  EXPECT_EQ(without_first.recover_all_folders(rk).error().message(), "K3 of vault epoch 0 is not held here");
  auto m = opened(w.open(0, SessionWorld::keys(0, 1)));
  EXPECT_EQ(m.write_escrow(keys, 3, rk).error().message(), "folder epoch 3 is not held here");
  EXPECT_TRUE(w.storage().list("vault/escrow/").value().empty());
  // Each escrow of an epoch is another record; the wrong recovery key opens none.
  ASSERT_TRUE(m.write_escrow(keys, 0, rk).ok());
  ASSERT_TRUE(m.write_escrow(keys, 0, rk).ok());
  EXPECT_EQ(w.storage().list("vault/escrow/").value().size(), 2u);
  EXPECT_TRUE(m.recover_all_folders(crypto::SecretKey(std::array<uint8_t, 32>{})).value().empty());
  EXPECT_EQ(m.recover_all_folders(rk).value().size(), 1u);
}

TEST(MembershipEscrows, AnEpochIsMissingItsEscrowUntilAnOwnerOnAnyStorageWroteOne) {
  SessionWorld w(4, 0, 2);
  w.put_devices(0);
  const auto rk = recovery_key();
  auto zero = opened(w.open(0, SessionWorld::keys(0, 0)));
  zero.write_targets = std::vector<Storage*>{&w.storage(1)};
  const Id16 escrowed = zero.create_folder("Escrowed", {}, &rk).value();
  const Id16 bare = zero.create_folder("Bare", {}).value();
  EXPECT_TRUE(w.storage(0).list("vault/escrow/").value().empty());
  EXPECT_EQ(zero.missing_escrows().value(), (std::vector<MissingEscrow>{{"Bare", bare, 0}}));

  // An escrow by a device that never owned the folder does not count.
  auto three = opened(w.open(3, SessionWorld::keys(0, 0)));
  FolderKeys copy = clone_keys(*zero.granted.get(bare));
  ASSERT_TRUE(three.write_escrow(copy, 0, rk).ok());
  EXPECT_EQ(zero.missing_escrows().value(), (std::vector<MissingEscrow>{{"Bare", bare, 0}}));
  ASSERT_TRUE(zero.write_escrow(copy, 0, rk).ok());
  EXPECT_TRUE(zero.missing_escrows().value().empty());
  EXPECT_TRUE(zero.granted.holds(escrowed, 0));
}

}  // namespace
}  // namespace brimlo::membership3
