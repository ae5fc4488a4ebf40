#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/membership3/keys.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using engine::Members3;
using record::Id16;

Id16 id16(uint8_t b) {
  Id16 id{};
  id.fill(b);
  return id;
}

// A snapshot listing one device under a name, stamped at `time`.
Members3 with_device(const Id16& id, std::string name, uint64_t time) {
  Members3 m;
  membership3::DeviceRecord r;
  r.device = id;
  r.name = std::move(name);
  r.signing_key = {1, 2, 3};
  r.stamp = membership3::Stamp{time, id};
  m.devices.insert(std::move(r), 0);
  return m;
}

TEST(Adopt, VaultKeysAreAddedNeverReplaced) {
  testing::EngineHome home;
  Engine e = home.open();
  const auto own0 = e.vault_epochs().keys.at(0).bytes();
  membership3::VaultKeys session;
  session.insert(0, crypto::SecretKey::generate());
  session.insert(1, crypto::SecretKey::generate());
  const auto new1 = session.get(1)->bytes();
  ASSERT_TRUE(e.adopt_members(Members3{}, std::move(session)).ok());
  EXPECT_EQ(e.vault_epochs().keys.at(0).bytes(), own0);
  EXPECT_EQ(e.vault_epochs().keys.at(1).bytes(), new1);
  auto saved = engine::membership::VaultEpochs::load(e.home(), e.device_keys().master, e.local_vault().vault_id,
                                                     e.local_vault().device_id);
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->keys.contains(1));
}

TEST(Adopt, ClockFollowsTheSnapshotWithinItsReach) {
  for (const uint64_t jump : {engine::kClockMaxJump, engine::kClockMaxJump + 1}) {
    testing::EngineHome home;
    Engine e = home.open();
    const uint64_t before = e.clock().next;
    ASSERT_TRUE(e.adopt_members(with_device(id16(7), "x", before + jump), {}).ok());
    EXPECT_EQ(e.clock().next, jump == engine::kClockMaxJump ? before + jump : before) << jump;
  }
}

TEST(Adopt, DeviceCacheIsSavedOnlyWhenWhoIsListedChanges) {
  testing::EngineHome home;
  Engine e = home.open();
  const Id16 phone = id16(9);
  const Id id = Id::from_text_unchecked(hex::encode(phone));
  ASSERT_TRUE(e.adopt_members(with_device(phone, "Phone", 5), {}).ok());
  ASSERT_TRUE(engine::DeviceCache::load(e.home())->devices.contains(id));
  const int64_t enrolled = e.device_cache().devices.at(id).enrolled_utc;
  EXPECT_GT(enrolled, 0);

  ASSERT_TRUE(e.adopt_members(with_device(phone, "Renamed", 6), {}).ok());
  EXPECT_EQ(e.device_cache().devices.at(id).name, "Renamed");
  EXPECT_EQ(e.device_cache().devices.at(id).enrolled_utc, enrolled);
  EXPECT_EQ(engine::DeviceCache::load(e.home())->devices.at(id).name, "Phone");
}

TEST(Adopt, FolderRemovedFromTheVaultIsForgottenOnce) {
  testing::EngineHome home;
  Engine e = home.open();
  const Id16 folder = id16(4);
  const Id id = Id::from_text_unchecked(hex::encode(folder));
  vault::FolderRecord rec;
  rec.folder_id = id;
  rec.name = "Old";
  e.keyring().folders.emplace(id, std::move(rec));
  vault::FolderMount mount;
  mount.folder_id = id.str();
  mount.path = home.dir() / "old";
  e.config().folders.push_back(mount);

  Members3 m;
  membership3::FolderState state;
  state.id = folder;
  state.name = state.display_name = "Old";
  state.removed = membership3::Stamp{3, id16(1)};
  m.folders.folders.emplace(folder, state);
  ASSERT_TRUE(e.adopt_members(std::move(m), {}).ok());
  EXPECT_FALSE(e.keyring().folders.at(id).live());
  EXPECT_TRUE(e.config().folders.empty());
  EXPECT_TRUE(vault::Config::load(e.home())->folders.empty());
  const int64_t when = e.keyring().folders.at(id).removed_utc;

  Members3 again;
  again.folders.folders.emplace(folder, state);
  ASSERT_TRUE(e.adopt_members(std::move(again), {}).ok());
  EXPECT_EQ(e.keyring().folders.at(id).removed_utc, when);
}

}  // namespace
}  // namespace brimlo
