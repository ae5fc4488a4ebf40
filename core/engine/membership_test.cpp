#include "core/engine/membership.h"

#include <gtest/gtest.h>

#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/vault/folder_keys.h"
#include "core/vault/keyring.h"
#include "core/record/kinds.h"
#include "core/storage_local.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_builder.h"

namespace brimlo::engine {
namespace {

using testing::id16;

membership3::FolderEpochRecord removal(const Id16& folder, uint32_t epoch, std::vector<membership3::Removed> removed) {
  membership3::FolderEpochRecord r;
  r.folder = folder;
  r.epoch = epoch;
  r.removed = std::move(removed);
  return r;
}

TEST(Members3Snapshot, CutOffsOfRemovedDevices) {
  const auto key = [](uint8_t seed) { return testing::test_signing_key(seed)->verifying_key(); };
  const Id16 f1 = id16(0x11), f2 = id16(0x12);
  const Id16 member = membership3::device_id(key(2));   // a member device in both folders
  const Id16 single = membership3::device_id(key(3));   // a member device of f1 only
  const Id16 gone = membership3::device_id(key(4));     // in no folder any more
  const Id16 vault_dev = id16(0x05);
  MembershipTables t;
  t.devices.devices[vault_dev] = {membership3::DeviceRecord{}, 0};
  for (auto [seed, folder] : {std::pair{2, f1}, {2, f2}, {3, f1}}) {
    membership3::MemberDevice md;
    md.signing_key = key(seed).to_bytes();
    md.device = membership3::device_id(key(seed));
    md.folder = folder;
    ASSERT_TRUE(t.members.insert(md));
  }
  t.folders.epochs[f1].records.emplace(1, removal(f1, 1, {{member, 10}, {single, 11}, {gone, 12}, {vault_dev, 13}}));
  t.folders.epochs[f2].records.emplace(1, removal(f2, 1, {{gone, 20}}));
  t.folders.epochs[f2].records.emplace(2, removal(f2, 2, {{gone, 21}}));
  membership3::RevocationRecord rev;
  rev.device = single;
  rev.cutoff_seq = 30;
  t.revocations.emplace(single, rev);
  Members3 m = Members3::of(std::move(t));
  EXPECT_EQ(m.cutoffs, (std::map<Id16, uint64_t>{{single, 30}, {gone, 21}}));
  EXPECT_FALSE(m.share_folder);
  // A folder with no epochs is asked about epoch 0.
  EXPECT_EQ(m.role(vault_dev, id16(0x77)), std::nullopt);
  EXPECT_EQ(bin("zz").error().full(), "id zz is not 16 bytes of hex");
}

struct Book {
  vault::DeviceMap devices, members, replicas;
  std::map<std::string, Revoked> revoked;
  std::map<std::string, json::Value> details;
  OrgFacts org;
  DeviceFacts facts;

  static inline const std::string kMe = "0000000000000000000000000000000a";
  static inline const std::string kB = "0000000000000000000000000000000b";
  static inline const std::string kC = "0000000000000000000000000000000c";

  Book() {
    facts.local.device_id = Id::from_text_unchecked(kMe);
    facts.local.device_name = "Mine";
    facts.local.created_utc = 100;
    facts.devices = &devices;
    facts.members = &members;
    facts.replicas = &replicas;
    facts.revoked = &revoked;
    facts.details = &details;
  }
  void enrol(const std::string& id, const std::string& name, int64_t when = 5) {
    devices[Id::from_text_unchecked(id)] = vault::DeviceRecord{Id::from_text_unchecked(id), name, "", when};
  }
};

TEST(DeviceQueries, BelongingNamesAndScopes) {
  Book b;
  b.enrol(b.kB, "");
  b.enrol(b.kC, "Desk");
  b.members[Id::from_text_unchecked("0000000000000000000000000000000d")] = {Id{}, "Guest", "", 0};
  b.replicas[Id::from_text_unchecked("0000000000000000000000000000000e")] = {};
  b.revoked[b.kC] = Revoked{b.kB, 0, 4, false};
  EXPECT_TRUE(b.facts.belongs(b.kMe));
  EXPECT_TRUE(b.facts.belongs(b.kB));
  EXPECT_FALSE(b.facts.belongs(b.kC));
  EXPECT_FALSE(b.facts.belongs("0000000000000000000000000000000d"));
  EXPECT_EQ(b.facts.device_name(b.kB), "");
  EXPECT_EQ(b.facts.device_name("0000000000000000000000000000000d"), "Guest");
  EXPECT_EQ(b.facts.device_name("0123456789abcdef0123456789abcdef"), "01234567");
  EXPECT_EQ(b.facts.device_name("abc"), "abc");

  using K = ledger::EventScope::Kind;
  struct Case {
    std::string device, scope;
    std::optional<K> kind;
  } cases[] = {
      {b.kB, "ledger", K::VaultWide},      {b.kB, "ledger@anything", K::VaultWide}, {b.kB, "ledgers", std::nullopt},
      {b.kB, "Ledger", std::nullopt},      {b.kB, "", std::nullopt},                {b.kB, "replicas", std::nullopt},
      {b.kC, "ledger@1", K::VaultWide},    {"0000000000000000000000000000000e", "replica", K::Replica},
      {b.kB, "replica", std::nullopt},     {b.kMe, "ledger", K::VaultWide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + c.scope);
    auto s = b.facts.event_scope(c.device, c.scope);
    EXPECT_EQ(s ? std::optional<K>(s->kind) : std::nullopt, c.kind);
  }
  // A member device itself counts only when enrolled and not removed.
  b.facts.local.member = true;
  EXPECT_FALSE(b.facts.event_scope(b.kMe, "ledger"));
  b.enrol(b.kMe, "Mine");
  EXPECT_TRUE(b.facts.event_scope(b.kMe, "ledger"));
  b.facts.removed = true;
  EXPECT_FALSE(b.facts.event_scope(b.kMe, "ledger"));
  b.facts.local.member = false;
  b.facts.removed = false;

  // An organisation: with a roster an enrolled device outside it does not
  // belong; a refused device loses its scope; admins come first.
  b.org.refuses = [&](const std::string& d) { return d == b.kB ? std::optional<std::string>("policy") : std::nullopt; };
  b.facts.org = &b.org;
  EXPECT_TRUE(b.facts.belongs(b.kB));
  EXPECT_FALSE(b.facts.event_scope(b.kB, "ledger"));
  b.org.roster = std::vector<OrgFacts::Member>{{"ann", b.kMe}};
  b.org.admins = {b.kMe};
  EXPECT_FALSE(b.facts.belongs(b.kB));
  EXPECT_EQ(b.facts.org_role(b.kMe), std::optional<std::string>("admin"));
  EXPECT_EQ(b.facts.org_role(b.kB), std::nullopt);
  EXPECT_EQ(b.facts.key_epoch(), 0u);
}

TEST(DeviceQueries, RevokedEntriesReadInBothForms) {
  const Revoked want{"ab", 7, 9, true};
  EXPECT_EQ(Revoked::from_json(want.to_json()).value(), want);
  EXPECT_EQ(Revoked::from_json(json::parse(R"(["ab", 7, 9, true])").value()).value(), want);
  EXPECT_EQ(Revoked::from_json(json::parse(R"({"by": "ab", "issued_utc": 7, "wipe": true})").value()).error().full(),
            "missing field `cutoff_seq`");

  vault::FolderRecord rec;
  rec.name = "Photos";
  EXPECT_EQ(folder_keys(rec).error().full(),
            "this device holds no key of folder Photos: ask for it with `brimlo folder request Photos` or with Request "
            "access on the Files page, and approve it on a device that has the folder");
}

TEST(DeviceList, RowsAndNames) {
  Book b;
  EXPECT_EQ(json::compact(devices_list(b.facts).at(0).to_json()),
            R"({"device_id":"0000000000000000000000000000000a","name":"Mine","enrolled_utc":100,"this_device":true,)"
            R"("revoked":false,"revoked_utc":null,"revoked_by":null,"wipe_ordered":false,"details":null})");
  b.enrol(b.kB, "Laptop", 7);
  b.enrol(b.kC, "", 8);
  b.enrol("0000000000000000000000000000000f", "Refused", 9);
  b.revoked[b.kC] = Revoked{"0123456789abcdef0123456789abcdef", 0, 3, true};
  b.org.refuses = [](const std::string& d) {
    return d.ends_with("f") ? std::optional<std::string>("policy") : std::nullopt;
  };
  b.facts.org = &b.org;
  std::vector<DeviceInfo> rows = devices_list(b.facts);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].device_id, b.kB);
  EXPECT_EQ(rows[2].device_id, b.kC);
  EXPECT_TRUE(rows[2].revoked);
  EXPECT_EQ(rows[2].revoked_utc, std::optional<int64_t>(0));
  EXPECT_EQ(rows[2].revoked_by, std::optional<std::string>("01234567"));
  EXPECT_TRUE(rows[2].wipe_ordered);
  // With a roster, an enrolled device outside it is left out.
  b.org.roster = std::vector<OrgFacts::Member>{{"ann", b.kMe}};
  rows = devices_list(b.facts);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].user, std::optional<std::string>("ann"));
  EXPECT_EQ(rows[0].role, std::optional<std::string>("member"));

  b.facts.local.device_name = "";
  auto names = known_device_names(b.facts, {{b.kC, "From ledger"}, {b.kB, "Old"}});
  EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                       {b.kMe, ""}, {b.kB, "Laptop"}, {b.kC, "From ledger"}, {"0000000000000000000000000000000f", "Refused"}}));
}

}  // namespace
}  // namespace brimlo::engine

namespace brimlo::engine {
namespace {

TEST(Members3Snapshot, ReadFromTheDeviceMirror) {
  testing::TempDir home;
  testing::VaultBuilder vault(2, 0);
  const std::string vault_hex = record::hex16(testing::VaultBuilder::kVault);
  const std::string me = record::hex16(vault.devices[0].id);
  EXPECT_TRUE(load_members3_local(home.path(), vault_hex, me, vault.vault_keys)->devices.devices.empty());

  auto mirror = LocalDirStorage::make("records3", home.path() / "state" / "records3").value();
  vault.put_device_records({mirror.get()});
  auto m = load_members3_local(home.path(), vault_hex, me, vault.vault_keys);
  ASSERT_TRUE(m.ok()) << m.error().full();
  EXPECT_EQ(m->devices.devices.size(), 2u);
  EXPECT_TRUE(m->devices.devices.contains(vault.devices[1].id));
}

}  // namespace
}  // namespace brimlo::engine
