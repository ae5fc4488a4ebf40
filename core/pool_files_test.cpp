#include "core/pool_files.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

using testing::TempDir;

PoolIdentity identity_of(uint8_t fill) {
  std::array<uint8_t, 32> key{};
  key.fill(fill);
  return PoolIdentity::derive(crypto::SecretKey(key), "vault", "pool");
}

TEST(PoolFiles, IndexReadsLeniently) {
  auto empty = PoolIndex::from_json(*json::parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->objects.empty());
  auto seven = PoolIndex::from_json(*json::parse(R"({"format": 7, "other": true})"));
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven->format, 7u);
  EXPECT_NE(seven->text().find("\"format\": 1"), std::string::npos);
  // A disk without its label makes the whole index unreadable.
  EXPECT_FALSE(PoolIndex::from_json(*json::parse(R"({"disks": {"d": {"id": "d"}}})")).ok());
}

TEST(PoolFiles, IndexTextIsThePrettyJsonOfTheRecord) {
  PoolIndex idx;
  idx.pool_id = "p";
  idx.objects["b"] = ObjectEntry{"d1", 5, {}, {}};  // one holder, never checked: disk and size alone
  idx.objects["a \"q\""] = ObjectEntry{"d1", 7, {"d2"}, {{"d1", 3}, {"d2", -4}}};
  idx.pending_deletes["d2"] = {{"x", 1}, {"y", 2}};
  idx.pending_deletes["d3"] = {};
  PoolDisk d;
  d.id = "d1";
  d.label = "red";
  idx.disks["d1"] = d;
  EXPECT_EQ(idx.text(), json::pretty(idx.to_json()));
  EXPECT_EQ(json::compact(idx.objects["b"].to_json()), R"({"disk":"d1","size":5})");
  auto back = PoolIndex::from_json(*json::parse(idx.text()));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->objects, idx.objects);
  EXPECT_EQ(back->pending_deletes, idx.pending_deletes);
  EXPECT_EQ(back->disks, idx.disks);
  EXPECT_EQ(PoolIndex{}.text(), json::pretty(PoolIndex{}.to_json()));
}

TEST(PoolFiles, RemoveHolderMovesTheFirstExtraUp) {
  ObjectEntry e{"A", 1, {"B", "C"}, {{"A", 1}, {"B", 2}}};
  EXPECT_TRUE(e.remove_holder("A"));
  EXPECT_EQ(e.disk, "B");
  EXPECT_EQ(e.extra, std::vector<std::string>{"C"});
  EXPECT_EQ(e.checked, (std::map<std::string, int64_t>{{"B", 2}}));
  ObjectEntry only{"A", 1, {}, {}};
  EXPECT_FALSE(only.remove_holder("A"));
  EXPECT_EQ(only.disk, "A");
}

TEST(PoolFiles, MarkerReadsAndItsMacCoversIdsAndTime) {
  TempDir dir;
  auto id = identity_of(1);
  DiskMarker m{id.pool_id, "0123", "red", id.vault_tag, 1000, 1, {}};
  m.mac_hex = id.marker_mac(m.pool_id, m.disk_id, m.created_utc);
  dir.write(".brimlo-disk.json", json::pretty(m.to_json()));
  auto back = DiskMarker::read(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  EXPECT_EQ(m.mac_hex.size(), 64u);
  EXPECT_EQ(id.marker_mac(m.pool_id, m.disk_id, 1000), identity_of(1).marker_mac(m.pool_id, m.disk_id, 1000));
  EXPECT_NE(id.marker_mac(m.pool_id, m.disk_id, 1000), identity_of(2).marker_mac(m.pool_id, m.disk_id, 1000));
  EXPECT_NE(id.marker_mac(m.pool_id, m.disk_id, 1001), m.mac_hex);
  EXPECT_NE(id.marker_mac(m.pool_id, "0124", 1000), m.mac_hex);
  EXPECT_NE(id.marker_mac("other", m.disk_id, 1000), m.mac_hex);

  // Without a MAC it reads with an empty one; without a vault tag not at all.
  dir.write(".brimlo-disk.json", R"({"pool_id":"p","disk_id":"d","label":"l","vault_tag":"v","created_utc":1,"format":1})");
  ASSERT_TRUE(DiskMarker::read(dir.path()));
  EXPECT_TRUE(DiskMarker::read(dir.path())->mac_hex.empty());
  dir.write(".brimlo-disk.json", R"({"pool_id":"p","disk_id":"d","label":"l","created_utc":1,"format":1})");
  EXPECT_FALSE(DiskMarker::read(dir.path()));
  dir.write(".brimlo-disk.json", "not json");
  EXPECT_FALSE(DiskMarker::read(dir.path()));
}

TEST(PoolFiles, DiskIndexReadsStrictly) {
  TempDir dir;
  DiskIndex d{1, "p", "d", "red", 5, {}, {}};
  EXPECT_EQ(d.text(), R"({"format":1,"pool_id":"p","disk_id":"d","label":"red","written_utc":5,"objects":{}})");
  dir.write("brimlo/index.json", d.text());
  auto back = DiskIndex::read(dir.path());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->place.empty());
  dir.write("brimlo/index.json", d.text() + " x");
  EXPECT_FALSE(DiskIndex::read(dir.path()));
  dir.write("brimlo/index.json", R"({"format":1,"pool_id":"p","disk_id":"d","label":"red","written_utc":5})");
  EXPECT_FALSE(DiskIndex::read(dir.path()));
  dir.write("brimlo/index.json", R"([1,"p","d","red",5,{"packs/a":3},"shelf"])");
  ASSERT_TRUE(DiskIndex::read(dir.path()));
  EXPECT_EQ(DiskIndex::read(dir.path())->place, "shelf");
}

TEST(PoolFiles, PoolErrorTravelsInTheChain) {
  Error e = PoolError::needs_disk("red", "d1", "home").error();
  EXPECT_EQ(e.message(), "attach disk red (home)");
  e.context("read packs/x");
  auto found = pool_error(e);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, PoolError::Kind::NeedsDisk);
  EXPECT_EQ(found->disk_id, "d1");
  EXPECT_FALSE(pool_error(Error("plain")));
  EXPECT_EQ(PoolError::no_room("pool", 9).message(), "no attached disk of pool pool has room for 9 bytes within its reserve");
  EXPECT_EQ(PoolError::write_not_verified("red", "k").message(),
            "disk red returned different bytes than were written to it, twice (k): the disk, its cable or dock may be "
            "failing");
}

TEST(PoolDisks, SpaceReadBackAndScan) {
  TempDir dir;
  EXPECT_FALSE(pool::disk_space(dir.path() / "none"));
  auto space = pool::disk_space(dir.path());
  ASSERT_TRUE(space);
  EXPECT_LE(space->first, space->second);
  // A size limit counts only packs and chunks against the limit.
  dir.write("brimlo/packs/ab/x", std::string(100, 'x'));
  dir.write("brimlo/index.json", std::string(50, 'x'));
  pool::set_size_limit(dir.path(), 1000);
  EXPECT_EQ(pool::disk_space(dir.path()), (std::pair<uint64_t, uint64_t>{900, 1000}));
  pool::set_size_limit(dir.path(), std::nullopt);

  auto empty = dir.write("empty");
  EXPECT_EQ(hex::encode(*pool::read_back_hash(empty)), hex::encode(crypto::blake3({})));
  EXPECT_FALSE(pool::read_back_hash(dir.path() / "none").ok());

  // A disk reached through a link is not found through it; one reached twice is listed once.
  const char* marker = R"({"pool_id":"p","disk_id":"d","label":"l","vault_tag":"v","created_utc":1,"format":1})";
  dir.write("vol/X/.brimlo-disk.json", marker);
  std::filesystem::create_directories(dir.path() / "links");
  std::filesystem::create_directory_symlink(dir.path() / "vol" / "X", dir.path() / "links" / "X");
  auto found = pool::scan_mounts({{dir.path() / "vol", 1}, {dir.path() / "links", 1}, {dir.path() / "vol/", 1}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second.disk_id, "d");
}

}  // namespace
}  // namespace brimlo
