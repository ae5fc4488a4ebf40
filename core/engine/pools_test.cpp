#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/pool.h"
#include "core/util.h"
#include "tests/support/engine_home.h"
#include "tests/support/pool_world.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;

TEST(EnginePools, IdentityIsShortAndSurvivesKeyRotation) {
  EngineHome h;
  Engine e = h.open();
  PoolIdentity a = e.pool_identity("pool");
  EXPECT_EQ(a.pool_id.size(), 32u);
  EXPECT_EQ(a.vault_tag.size(), 32u);
  EXPECT_NE(e.pool_identity("other").pool_id, a.pool_id);
  EXPECT_EQ(e.pool_identity("other").vault_tag, a.vault_tag) << "one tag per vault";
  // A later vault key does not change the identity while epoch 0's is held.
  std::array<uint8_t, 32> later{};
  later.fill(9);
  e.vault_epochs().keys.insert_or_assign(7, crypto::SecretKey(later));
  EXPECT_EQ(e.pool_identity("pool").pool_id, a.pool_id);
}

TEST(EnginePools, DisksAreFoundByLabelOrIdPrefixAndListsSavedOnlyOnChange) {
  EngineHome h;
  Engine e = h.open();
  testing::PoolWorld world;
  e.config().storages.push_back(world.spec);
  ASSERT_TRUE(e.config().save(e.home()).ok());
  std::vector<PoolDisk> added;
  {
    auto pool = e.open_pool(world.spec);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    EXPECT_EQ((*pool)->identity().pool_id, e.pool_identity("pool").pool_id);
    added.push_back(world.add(**pool, "red"));
    added.push_back(world.add(**pool, "blue-disk"));
    ASSERT_TRUE(e.save_pool_disks("pool", (*pool)->disks()).ok());
  }
  auto saved = util::read_json<json::Value>(h.home() / "config.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["storages"][0]["disks"].size(), 2u);

  // Unchanged lists are not written again.
  fs::remove(h.home() / "config.json");
  ASSERT_TRUE(e.save_pool_disks("pool", std::get<StorageSpec::Pool>(e.config().storages[0].v).disks).ok());
  ASSERT_TRUE(e.save_pool_disks("no such pool", {}).ok());
  EXPECT_FALSE(fs::exists(h.home() / "config.json"));

  const std::string& red_id = added[0].id;
  struct Case {
    std::string text;
    std::string label;  // empty: not found
  } cases[] = {
      {"red", "red"},
      {red_id.substr(0, 8), "red"},
      {red_id.substr(0, 7), ""},  // too short for a prefix
      {"RED", ""},
      {"blue-disk", "blue-disk"},
  };
  for (const auto& c : cases) {
    auto found = e.find_disk(c.text);
    if (c.label.empty()) {
      ASSERT_FALSE(found.ok()) << c.text;
      EXPECT_EQ(found.error().full(), "unknown disk " + c.text);
    } else {
      ASSERT_TRUE(found.ok()) << c.text << ": " << found.error().full();
      EXPECT_EQ(found->second.label, c.label);
    }
  }
  auto rows = e.disks();
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  EXPECT_EQ(rows->size(), 2u);
}

TEST(EnginePools, UnknownDisksSkipPoolsThatDoNotOpen) {
  EngineHome h;
  Engine e = h.open();
  StorageSpec broken{StorageSpec::Pool{}};
  std::get<StorageSpec::Pool>(broken.v).name = "broken";
  fs::create_directories(h.home() / ("pool-" + e.pool_identity("broken").pool_id + ".json"));  // unreadable index
  e.config().storages.push_back(broken);
  EXPECT_TRUE(e.unknown_pool_disks().empty());
}

TEST(EnginePools, MinimumFreeSpaceOfStorages) {
  EngineHome h;
  Engine e = h.open();
  StorageSpec local{StorageSpec::LocalDir{.name = "usb", .path = h.dir() / "usb"}};
  StorageSpec pool{StorageSpec::Pool{}};
  std::get<StorageSpec::Pool>(pool.v).name = "disks";
  StorageSpec rclone{StorageSpec::Rclone{.name = "cloud"}};
  e.config().storages = {local, pool, rclone};
  struct Case {
    std::string name, message;
  } refusals[] = {
      {"nothing", "no storage named nothing"},
      {"disks", "disks is a disk pool: it keeps its own reserve on every disk (set when the pool is added)"},
      {"cloud", "cloud is not on a disk of this device; a minimum free space applies to local directories only"},
  };
  for (const auto& c : refusals) {
    auto r = e.set_storage_min_free(c.name, MinFree::percent(100));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().full(), c.message);
  }
  ASSERT_TRUE(e.set_storage_min_free("usb", MinFree::bytes(5000)).ok());
  auto saved = util::read_json<json::Value>(h.home() / "config.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["storages"][0]["min_free"], "5000");
  ASSERT_TRUE(e.set_storage_min_free("usb", std::nullopt).ok());
  saved = util::read_json<json::Value>(h.home() / "config.json");
  EXPECT_FALSE((*saved)["storages"][0].contains("min_free"));
}

}  // namespace
}  // namespace brimlo
