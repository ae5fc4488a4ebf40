#include <functional>

#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "core/hex.h"
#include "core/membership3/trust.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;
using testing::VaultBuilder;

// Devices 0 to 2 are the vault's; device 3 belongs to another vault.
struct World {
  SessionWorld w{4, 0};
  Membership owner;

  World() : owner(open(0)) {}
  Membership open(size_t d) {
    for (size_t i = 0; i < 3; ++i) w.put_devices(0, i);
    return opened(w.open(d, SessionWorld::keys(0, 0)));
  }
  std::vector<uint8_t> signing(size_t d) const { return w.v.devices.at(d).verifying_key().to_bytes(); }
  std::vector<uint8_t> kem(size_t d) const { return w.v.devices.at(d).decaps->public_key().to_bytes(); }
  Id16 create() {
    auto folder = owner.create_folder("Photos", {{"kind", "plain"}});
    EXPECT_TRUE(folder.ok()) << folder.error().full();
    return *folder;
  }
  // The folder grants addressed to device `d`, as its own keys open them.
  std::vector<GrantRecord> grants_to(size_t d, const Id16& folder) const {
    const auto ring = w.v.ring(d);
    const Trust trust(owner.devices, owner.removed, &owner.folders, &owner.members);
    const record::Acceptor acceptor(ring, trust, VaultBuilder::kVault);
    const record::RecordStore store(w.storage(), acceptor);
    RecordsRefused tally;
    std::vector<GrantRecord> out;
    auto listed = streams(w.storage(), Kind::Grant, "vault/grants/");
    EXPECT_TRUE(listed.ok());
    if (!listed.ok()) return out;
    for (const auto& stream : *listed) {
      if (stream.scope != folder || stream.recipient != w.id(d)) continue;
      auto read = store.read_after<GrantRecord>(stream, 0, tally);
      EXPECT_TRUE(read.ok());
      if (!read.ok()) continue;
      for (auto& r : read->accepted) out.push_back(std::move(r.body));
    }
    EXPECT_TRUE(tally.names.empty());
    return out;
  }
};

FolderKeys keys_of_epochs(const Id16& folder, std::initializer_list<uint32_t> epochs) {
  FolderKeys k;
  k.folder = folder;
  k.dedup_key = dedup_hash_key(VaultBuilder::folder_key(0), folder);
  for (uint32_t e : epochs) k.keys.emplace(e, VaultBuilder::folder_key(e));
  return k;
}

TEST(MembershipFolderWrites, CreatingAFolderWritesItsRecordAndTheCreatorsGrantOfEpochZero) {
  World x;
  const uint64_t before = x.owner.clock_high;
  const Id16 folder = x.create();
  const FolderState* state = x.owner.folders.get(folder);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->name, "Photos");
  EXPECT_EQ(state->settings.at("kind"), "plain");
  EXPECT_GT(std::stoll(state->settings.at("created_utc")), 1'700'000'000);
  EXPECT_EQ(state->creator, x.w.id(0));
  EXPECT_EQ(state->role(x.w.id(0)), Role::Owner);
  EXPECT_GT(x.owner.clock_high, before);

  const FolderKeys* held = x.owner.granted.get(folder);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->keys.size(), 1u);
  EXPECT_TRUE(held->dedup_key == dedup_hash_key(held->keys.at(0), folder));

  // Another device of the vault sees the folder and holds none of its keys.
  auto other = x.open(1);
  EXPECT_NE(other.folders.get(folder), nullptr);
  EXPECT_EQ(other.granted.get(folder), nullptr);
  // Two folders never share an id or a key.
  const Id16 second = x.create();
  EXPECT_NE(second, folder);
  EXPECT_FALSE(x.owner.granted.get(second)->keys.at(0) == x.owner.granted.get(folder)->keys.at(0));
}

TEST(MembershipFolderWrites, AGrantCarriesTheOlderKeysBelowItsEpochAndOnlyAMemberGetsADirectory) {
  World x;
  const Id16 folder = x.create();
  const auto keys = keys_of_epochs(folder, {0, 1, 2, 3});

  auto missing = x.owner.write_grant(keys_of_epochs(folder, {0}), 7, x.w.id(1), Role::Editor);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "folder epoch 7 is not held here");
  EXPECT_TRUE(x.grants_to(1, folder).empty());

  const uint64_t before = x.owner.clock_high;
  ASSERT_TRUE(x.owner.write_grant(keys, 2, x.w.id(1), Role::Editor).ok());
  EXPECT_EQ(x.owner.clock_high, before);
  auto grants = x.grants_to(1, folder);
  ASSERT_EQ(grants.size(), 1u);
  const GrantRecord& g = grants.front();
  EXPECT_EQ(g.epoch, 2u);
  EXPECT_EQ(g.issuer, x.w.id(0));
  EXPECT_EQ(g.role, Role::Editor);
  EXPECT_TRUE(g.key == VaultBuilder::folder_key(2));
  ASSERT_EQ(g.older.size(), 2u);
  EXPECT_EQ(g.older[0].first, 0u);
  EXPECT_EQ(g.older[1].first, 1u);
  EXPECT_TRUE(g.older[1].second == VaultBuilder::folder_key(1));
  EXPECT_FALSE(g.directory);

  // A device nobody has heard of has no key to seal to.
  auto unknown = x.owner.write_grant(keys, 2, x.w.id(3), Role::Viewer);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "device " + hex::encode(x.w.id(3)) + " has no KEM key in its device record");
}

TEST(MembershipFolderWrites, AMemberOfAnotherVaultIsListedAndGetsTheKeyWithTheFoldersDirectory) {
  World x;
  const Id16 folder = x.create();
  auto added = x.owner.add_member(folder, "Ana's laptop", x.signing(3), x.kem(3), Role::Editor);
  ASSERT_TRUE(added.ok()) << added.error().full();
  EXPECT_EQ(*added, x.w.id(3));
  const FolderState* state = x.owner.folders.get(folder);
  EXPECT_EQ(state->role(x.w.id(3)), Role::Editor);
  ASSERT_TRUE(state->keys.contains(x.w.id(3)));
  EXPECT_EQ(state->keys.at(x.w.id(3)).name, "Ana's laptop");

  // One grant from `issue_grant`, one more from re-granting to members.
  auto grants = x.grants_to(3, folder);
  ASSERT_EQ(grants.size(), 2u);
  for (const auto& g : grants) {
    EXPECT_TRUE(g.key == x.owner.granted.get(folder)->keys.at(0));
    ASSERT_TRUE(g.directory);
    EXPECT_EQ(g.directory->name, "Photos");
    EXPECT_EQ(g.directory->entries.size(), 2u);
  }
  EXPECT_LT(grants[0].directory->stamp, grants[1].directory->stamp);
  EXPECT_LE(grants[1].directory->stamp.counter, x.owner.clock_high);

  // An editor re-grants nothing and does not fail.
  ASSERT_TRUE(x.owner.issue_grant(folder, 0, x.w.id(1), Role::Editor).ok());
  auto editor = x.open(1);
  ASSERT_TRUE(editor.write_folder_record_with(folder, std::nullopt, std::nullopt, {}, {}, {}).ok());
  EXPECT_TRUE(editor.refresh_member_grants(folder).ok());
  EXPECT_EQ(x.grants_to(3, folder).size(), 2u);
}

TEST(MembershipFolderWrites, RefusalsComeBeforeAnythingIsWritten) {
  World x;
  const Id16 folder = x.create();
  Id16 unknown;
  unknown.fill(0xab);
  const std::string long_name(129, 'n');
  struct Case {
    const char* what;
    std::function<Status(Membership&)> act;
    std::string message;
  };
  auto member = [&](const Id16& f, std::string name, Role role, size_t d) {
    return [&x, f, name, role, d](Membership& m) -> Status {
      auto r = m.add_member(f, name, x.signing(d), x.kem(d), role);
      if (!r.ok()) return std::move(r).error();
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"owner role", member(folder, long_name, Role::Owner, 3),
       "a device of another vault can be an editor or a viewer, not an owner"},
      {"long name", member(folder, long_name, Role::Viewer, 3), "device name longer than 128 bytes"},
      {"a vault device", member(folder, "x", Role::Viewer, 2),
       "that device belongs to this vault: approve its request instead"},
      {"unknown folder", member(unknown, "x", Role::Viewer, 3), "this device is not an owner of the folder"},
      {"remove unknown", [&](Membership& m) { return m.remove_folder(unknown); },
       "this device is not an owner of the folder"},
      {"record of unknown",
       [&](Membership& m) { return m.write_folder_record_with(unknown, std::nullopt, std::nullopt, {}, {}, {}); },
       "no folder " + hex::encode(unknown)},
      {"joiner with a folder not owned",
       [&](Membership& m) -> Status {
         auto r = m.grant_to_joiner("new", x.signing(3), x.kem(3), {folder, unknown}, Role::Editor);
         if (!r.ok()) return std::move(r).error();
         return {};
       },
       "this device is not an owner of the folder"},
  };
  for (const auto& c : cases) {
    auto m = x.open(0);
    const auto before = x.w.storage().list("vault/").value();
    auto s = c.act(m);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().message(), c.message) << c.what;
    EXPECT_EQ(x.w.storage().list("vault/").value(), before) << c.what;
  }

  // Exactly 128 bytes is a name a member may have.
  EXPECT_TRUE(x.owner.add_member(folder, std::string(128, 'n'), x.signing(3), x.kem(3), Role::Viewer).ok());
  // An owner without keys cannot grant them.
  auto keyless = x.open(0);
  keyless.granted = GrantedKeys{};
  EXPECT_EQ(keyless.issue_grant(folder, 0, x.w.id(1), Role::Viewer).error().message(),
            "this device holds no key of the folder");
}

TEST(MembershipFolderWrites, AJoinerBecomesAMemberOfEachFolderWithItsKeyAndRemovalMarksTheFolder) {
  World x;
  const Id16 a = x.create();
  const Id16 b = x.create();
  // The joiner has not written its own device record yet.
  auto joined = x.owner.grant_to_joiner("new phone", x.signing(3), x.kem(3), {a, b}, Role::Editor);
  ASSERT_TRUE(joined.ok()) << joined.error().full();
  for (const Id16& f : {a, b}) {
    EXPECT_EQ(x.owner.folders.get(f)->role(x.w.id(3)), Role::Editor);
    auto grants = x.grants_to(3, f);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].key == x.owner.granted.get(f)->keys.at(0));
  }

  ASSERT_TRUE(x.owner.remove_folder(a).ok());
  EXPECT_TRUE(x.owner.folders.get(a)->removed);
  EXPECT_FALSE(x.owner.folders.get(b)->removed);
  EXPECT_EQ(x.owner.folders.get(a)->name, "Photos");
}

}  // namespace
}  // namespace brimlo::membership3
