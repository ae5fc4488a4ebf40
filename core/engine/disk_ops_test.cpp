#include <gtest/gtest.h>

#include "core/engine/disk_ops.h"
#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/record/kinds.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/pool.h"
#include "core/util.h"
#include "tests/support/engine_home.h"
#include "tests/support/pool_world.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;

struct World {
  EngineHome h;
  Engine e = h.open();
  testing::PoolWorld pool;
  PoolDisk red;

  World() {
    e.config().storages.push_back(pool.spec);
    auto opened = e.open_pool(pool.spec);
    EXPECT_TRUE(opened.ok()) << opened.error().full();
    red = pool.add(**opened, "red");
    for (const char* content : {"a pack", "another pack"})
      EXPECT_TRUE((*opened)->put_if_absent(testing::pack_key(testing::bytes_of(content)), testing::bytes_of(content)).ok());
    EXPECT_TRUE((*opened)->flush().ok());
    EXPECT_TRUE(e.save_pool_disks("pool", (*opened)->disks()).ok());
  }
  std::string config() const { return json::compact(util::read_json<json::Value>(h.home() / "config.json").value()); }
};

TEST(DiskOps, CheckOfAnAttachedDiskFindsItHealthy) {
  World w;
  for (bool full : {false, true}) {
    auto report = w.e.disk_check("red", full);
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(report->pool, "pool");
    EXPECT_EQ(report->label, "red");
    EXPECT_EQ(report->mount, w.pool.mount("red"));
    EXPECT_EQ(report->objects_checked, 2u);
    EXPECT_TRUE(report->bad.empty());
    EXPECT_TRUE(report->missing.empty());
    EXPECT_EQ(report->group_copies, 1u);
    EXPECT_EQ(report->group_short, 0u);
  }
}

TEST(DiskOps, AnUnpluggedDiskIsNeitherCheckedNorEjected) {
  World w;
  w.pool.unplug("red");
  const std::string before = w.config();
  auto check = w.e.disk_check("red", false);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().full(), "disk red is not attached");
  auto eject = w.e.disk_eject(w.red.id.substr(0, 8));
  ASSERT_FALSE(eject.ok());
  EXPECT_TRUE(eject.error().full().starts_with("eject disk red: ")) << eject.error().full();
  EXPECT_EQ(w.config(), before);
  auto unknown = w.e.disk_retire("blue");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().full(), "unknown disk blue");
}

TEST(DiskOps, EjectGivesTheMountAndRetiringCountsWhatOnlyTheDiskHolds) {
  World w;
  auto mount = w.e.disk_eject("red");
  ASSERT_TRUE(mount.ok()) << mount.error().full();
  EXPECT_EQ(*mount, w.pool.mount("red"));

  // One pack has a copy on another storage as well.
  const auto name = packs::pack_of_key(testing::pack_key(testing::bytes_of("a pack")));
  ASSERT_TRUE(name.has_value());
  ledger3::Hash32 pack{};
  const auto bytes = hex::decode(*name).value();
  std::copy(bytes.begin(), bytes.end(), pack.begin());
  w.h.add_storage(w.e, "s1");
  auto folder = w.e.add_folder("Docs", w.h.dir() / "docs");
  ASSERT_TRUE(folder.ok()) << folder.error().full();
  w.e.ledger3().core().pending.push_back(
      ledger3::Event{ledger3::PackStored{"s1", pack, 1, record::parse_id16(*folder).value(), 0}});
  ASSERT_TRUE(w.e.commit3().ok());

  auto only = w.e.disk_retire("red");
  ASSERT_TRUE(only.ok()) << only.error().full();
  EXPECT_EQ(*only, 1u) << "only the pack no other storage holds";
  auto disks = std::get<StorageSpec::Pool>(w.e.config().storages[0].v).disks;
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_TRUE(disks[0].retired);
  auto report = w.e.disk_check("red", false);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->objects_added, 0u);
}

TEST(DiskOps, ReportsInJson) {
  engine::DiskAddReport add;
  add.pool = "pool";
  add.disk.id = std::string(32, 'a');
  add.disk.label = "red";
  json::Value v = add.to_json();
  EXPECT_FALSE(v.contains("warning"));
  add.warning = "nearly full";
  EXPECT_EQ(add.to_json()["warning"], "nearly full");
  std::vector<std::string> keys;
  const json::Value check = engine::DiskCheckReport{}.to_json();
  for (auto it = check.begin(); it != check.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pool", "label", "mount", "objects_checked", "bytes_checked", "bad",
                                            "missing", "adopted", "objects_removed", "bytes_removed", "objects_added",
                                            "bytes_added", "group_copies", "group_short"}));
}

}  // namespace
}  // namespace brimlo
