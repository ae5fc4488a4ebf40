#include "core/engine/membership_devices.h"

#include <gtest/gtest.h>

#include "core/vault/folder_keys.h"
#include "core/vault/keyring.h"

namespace brimlo::engine {
namespace {

Id id(const std::string& text) { return Id::from_text_unchecked(text); }

struct Book {
  DeviceCache cache;
  OrgFacts org;
  DeviceFacts facts;

  static inline const std::string kMe = "0000000000000000000000000000000a";
  static inline const std::string kB = "0000000000000000000000000000000b";
  static inline const std::string kC = "0000000000000000000000000000000c";

  Book() {
    facts.local.device_id = Id::from_text_unchecked(kMe);
    facts.local.device_name = "Mine";
    facts.local.created_utc = 100;
    facts.cache = &cache;
  }
  void enrol(const std::string& id, const std::string& name, int64_t when = 5) {
    cache.devices[engine::id(id)] = vault::DeviceRecord{engine::id(id), name, "", when};
  }
};

TEST(DeviceQueries, BelongingNamesAndScopes) {
  Book b;
  b.enrol(b.kB, "");
  b.enrol(b.kC, "Desk");
  b.cache.members[id("0000000000000000000000000000000d")] = {Id{}, "Guest", "", 0};
  b.cache.replicas[id("0000000000000000000000000000000e")] = {};
  b.cache.revoked[b.kC] = Revoked{b.kB, 0, 4, false};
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

TEST(DeviceQueries, FolderWithoutKeys) {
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
  b.cache.revoked[b.kC] = Revoked{"0123456789abcdef0123456789abcdef", 0, 3, true};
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
