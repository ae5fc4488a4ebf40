#include "core/membership3/member_view.h"

#include <gtest/gtest.h>

#include "core/labels.h"
#include "core/share.h"
#include "tests/support/memory_storage.h"
#include "tests/support/vault_builder.h"

namespace brimlo::membership3 {
namespace {

using record::KeyId;
using testing::id16;
using testing::VaultBuilder;

const Id16 kFolder = id16(0xf5);
constexpr size_t kAnchor = 0, kSecond = 1, kMember = 2, kStranger = 3;

// Owners 0 and 1 of the folder's vault share it with device 2, which reads
// the grants sealed to it; device 3 is of the vault but owns nothing.
struct Shared {
  VaultBuilder v{4, 0};
  testing::MemoryStorage s{"s"};
  std::vector<Storage*> list{&s};

  DirectoryEntry entry(size_t d, std::optional<Role> role, bool vault_device = true) const {
    DirectoryEntry e;
    e.device = v.devices[d].id;
    e.name = v.devices[d].name;
    e.signing_key = v.devices[d].verifying_key().to_bytes();
    e.kem_public = v.devices[d].decaps->public_key().to_bytes();
    e.vault_device = vault_device;
    e.history = {{Stamp{1, v.devices[kAnchor].id}, role}};
    return e;
  }
  Directory directory(uint64_t stamp, std::optional<Role> anchor_role = Role::Owner) const {
    Directory d;
    d.stamp = Stamp{stamp, v.devices[kAnchor].id};
    d.name = "Photos";
    d.creator = v.devices[kAnchor].id;
    d.entries = {entry(kAnchor, anchor_role), entry(kSecond, Role::Owner), entry(kMember, Role::Editor, false)};
    return d;
  }
  GrantRecord grant(size_t from, uint32_t epoch, Role role, Directory dir) const {
    auto g = v.folder_grant(kFolder, epoch, from, kMember, role);
    g.directory = std::move(dir);
    return g;
  }
  void put(const GrantRecord& g, size_t from) const { v.put_folder_grant(list, g, from); }
  // The folder's epoch record `epoch`, sealed under that epoch's metadata key.
  void put_epoch(size_t by, uint32_t epoch, std::vector<size_t> removed = {}) const {
    FolderEpochRecord r;
    r.folder = kFolder;
    r.epoch = epoch;
    r.issuer = v.devices[by].id;
    for (size_t d : {kAnchor, kSecond}) {
      if (std::find(removed.begin(), removed.end(), d) == removed.end())
        r.participants.push_back({v.devices[d].id, Role::Owner, Stamp{epoch, r.issuer}});
    }
    for (size_t d : removed) r.removed.push_back({v.devices[d].id, 0});
    GrantedKeys all;
    FolderKeys k{dedup_hash_key(VaultBuilder::folder_key(0), kFolder), kFolder, {}};
    for (uint32_t e = 0; e <= 9; ++e) k.keys.emplace(e, VaultBuilder::folder_key(e));
    all.add(std::move(k));
    auto ring = v.ring(by);
    ring.granted = &all;
    const StreamRef stream{Kind::ShareEpoch, kFolder, r.issuer, {}, {}};
    auto n = v.writer(by, list).write(ring, stream, epoch, KeyId::meta(kFolder, epoch), r);
    ASSERT_TRUE(n.ok()) << n.error().full();
  }
  Result<MemberView> read(size_t anchor = kAnchor) const {
    return MemberView::read(list, VaultBuilder::kVault, v.devices[kMember].id, *v.devices[kMember].decaps, kFolder,
                            v.devices[anchor].id);
  }
  Id16 id(size_t d) const { return v.devices[d].id; }
};

TEST(MemberView, BelievesTheAnchorAndTheOwnersItLists) {
  Shared w;
  // The second owner's older grant carries the newer directory.
  w.put(w.grant(kSecond, 3, Role::Viewer, w.directory(9)), kSecond);
  w.put(w.grant(kAnchor, 4, Role::Editor, w.directory(5)), kAnchor);
  // Not an owner in any directory: never believed.
  w.put(w.grant(kStranger, 7, Role::Owner, w.directory(20)), kStranger);

  auto view = w.read();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->issuers, (std::set<Id16>{w.id(kAnchor), w.id(kSecond)}));
  EXPECT_EQ(view->role, Role::Editor) << "the role of the newest epoch's grant";
  EXPECT_EQ(view->directory->stamp.counter, 9u) << "the directory with the greater stamp";
  EXPECT_TRUE(view->granted.holds(kFolder, 4));
  EXPECT_FALSE(view->granted.holds(kFolder, 7));
  const FolderState* state = view->folders.get(kFolder);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->display_name, "Photos");
  EXPECT_EQ(state->role(w.id(kMember)), Role::Editor);
  EXPECT_EQ(state->owners(), (std::vector<Id16>{std::min(w.id(kAnchor), w.id(kSecond)),
                                                std::max(w.id(kAnchor), w.id(kSecond))}));
  EXPECT_TRUE(view->devices.devices.contains(w.id(kSecond)));
  EXPECT_FALSE(view->devices.devices.contains(w.id(kMember)));
  EXPECT_TRUE(view->members.signing_key(kFolder, w.id(kMember)).has_value());
  EXPECT_FALSE(view->behind);
}

TEST(MemberView, RefusesAnAnchorThatIsNoOwnerAndKeysThatDisagree) {
  Shared w;
  w.put(w.grant(kAnchor, 2, Role::Editor, w.directory(5, Role::Editor)), kAnchor);
  auto view = w.read();
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().full(), "no grant of this folder to this device from the owner it was accepted from");

  Shared bad_dedup;
  auto g = bad_dedup.grant(kAnchor, 2, Role::Editor, bad_dedup.directory(5));
  g.dedup_key = VaultBuilder::folder_key(8);
  bad_dedup.put(g, kAnchor);
  EXPECT_FALSE(bad_dedup.read().ok()) << "a dedup key that does not derive from epoch 0's key";
  g.older.clear();  // without epoch 0's key there is nothing to test it against
  bad_dedup.put(g, kAnchor);
  auto believed = bad_dedup.read();
  ASSERT_TRUE(believed.ok()) << believed.error().full();
  EXPECT_FALSE(believed->granted.holds(kFolder, 0));
}

TEST(MemberView, OpensEpochRecordsWithTheKeysHeldAndTellsWhenBehind) {
  Shared w;
  testing::MemoryStorage copy("copy");
  w.list.push_back(&copy);
  w.put(w.grant(kAnchor, 3, Role::Editor, w.directory(5)), kAnchor);
  for (uint32_t e = 1; e <= 5; ++e) w.put_epoch(kAnchor, e);
  auto found = MemberView::candidates(w.list, VaultBuilder::kVault, w.id(kMember), *w.v.devices[kMember].decaps,
                                      kFolder);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 1u) << "one grant on two storages is one candidate";

  auto view = w.read();
  ASSERT_TRUE(view.ok()) << view.error().full();
  const FolderEpochs& epochs = view->folders.epochs.at(kFolder);
  EXPECT_EQ(epochs.current(), 3u);
  EXPECT_EQ(epochs.writers.size(), 5u);
  EXPECT_TRUE(view->behind);
}

TEST(MemberView, RebuildsTrustingOnlyCurrentOwnersOnceTheAnchorIsRemoved) {
  Shared w;
  w.put(w.grant(kAnchor, 1, Role::Owner, w.directory(5)), kAnchor);
  w.put(w.grant(kSecond, 2, Role::Viewer, w.directory(6)), kSecond);
  w.put_epoch(kAnchor, 1);
  w.put_epoch(kSecond, 2, {kAnchor});
  auto view = w.read();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->issuers, std::set<Id16>{w.id(kSecond)});
  EXPECT_EQ(view->role, Role::Viewer);
  EXPECT_EQ(view->folders.epochs.at(kFolder).current(), 2u);
}

TEST(MemberView, OffersNameTheFolderAndTheOwnersWords) {
  Shared w;
  w.put(w.grant(kAnchor, 1, Role::Editor, w.directory(5)), kAnchor);
  auto offers = issuers(w.list, VaultBuilder::kVault, w.id(kMember), *w.v.devices[kMember].decaps);
  ASSERT_TRUE(offers.ok()) << offers.error().full();
  ASSERT_EQ(offers->size(), 1u);
  const auto& o = (*offers)[0];
  EXPECT_EQ(o.folder, kFolder);
  EXPECT_EQ(o.writer, w.id(kAnchor));
  EXPECT_EQ(o.name, "Photos");
  const auto e = w.entry(kAnchor, Role::Owner);
  const std::span<const uint8_t> parts[] = {e.signing_key, e.kem_public};
  EXPECT_EQ(o.words, share::fingerprint_words(labels::kDeviceFingerprint, parts));
}

}  // namespace
}  // namespace brimlo::membership3
