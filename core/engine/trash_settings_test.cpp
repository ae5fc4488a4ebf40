#include "core/engine/trash_settings.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/storage.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;

const std::string kA = "00000000000000000000000000000001";
const std::string kB = "00000000000000000000000000000002";

TEST(TrashSettings, RecordPairsAreCheckedSortedAndCapped) {
  TrashSettings s;
  s.folder_days = {{kB, 5000}, {kA, 0}};
  s.folder_history = {{kB, 0}, {kA, 7}};
  auto pairs = s.to_record();
  ASSERT_TRUE(pairs.ok()) << pairs.error().full();
  ASSERT_EQ(pairs->first.size(), 1u) << "0 trash days fall back to the vault's days";
  EXPECT_EQ(pairs->first[0].second, 3650u);
  ASSERT_EQ(pairs->second.size(), 2u);
  EXPECT_EQ(pairs->second[0].second, 7u) << "ascending by folder id";
  s.folder_days = {{"00000000000000000000000000000ABC", 3}};
  EXPECT_EQ(s.to_record().error().full(), "id 00000000000000000000000000000ABC is not 16 bytes of hex");

  trash3::SettingsBody body;
  body.days = 0;
  body.history_days = 12;
  EXPECT_EQ(TrashSettings::from_body(body).days, 1u);
  body.days = 9000;
  EXPECT_EQ(TrashSettings::from_body(body).days, 3650u);
}

TEST(TrashSettings, CacheReadsWithDefaultsAndDaysPerFolder) {
  testing::EngineHome h;
  Engine e = h.open();
  EXPECT_FALSE(e.load_settings_cache().settings);
  EXPECT_EQ(e.trash_days_for(Id::from_text_unchecked(kA)), 30u);
  fs::create_directories(e.settings_cache_path().parent_path());
  ASSERT_TRUE(util::write_atomic(e.settings_cache_path(), std::string_view("{broken")).ok());
  EXPECT_FALSE(e.load_settings_cache().settings);
  ASSERT_TRUE(util::write_atomic(e.settings_cache_path(),
                                 R"({"settings":{"days":5,"folder_days":{")" + kA + R"(":0,")" + kB + R"(":9}}})")
                  .ok());
  const SettingsCache cache = e.load_settings_cache();
  ASSERT_TRUE(cache.settings);
  EXPECT_EQ(cache.settings->history_days, 90u);
  EXPECT_FALSE(cache.settings->device);
  EXPECT_EQ(e.trash_days_for(Id::from_text_unchecked(kA)), 1u);
  EXPECT_EQ(e.trash_days_for(Id::from_text_unchecked(kB)), 9u);
  EXPECT_EQ(e.trash_days_for(Id::from_text_unchecked("ff")), 5u);
}

TEST(TrashSettings, ReadsKeepTheirWindow) {
  testing::EngineHome h;
  Engine e = h.open();
  ASSERT_TRUE(e.trash_read_settings({}, false, 1000).ok());
  EXPECT_EQ(e.load_settings_cache().read_utc, 1000) << "no storages: nothing adopted, the time still moves";
  ASSERT_TRUE(e.trash_read_settings({}, false, 1599).ok());
  EXPECT_EQ(e.load_settings_cache().read_utc, 1000);
  ASSERT_TRUE(e.trash_read_settings({}, true, 1599).ok());
  EXPECT_EQ(e.load_settings_cache().read_utc, 1599);
}

TEST(TrashSettings, PublishingWritesTheRecordAndTheCache) {
  testing::EngineHome h;
  Engine e = h.open();
  EXPECT_EQ(e.publish_trash_settings(TrashSettings{}).error().full(), "no storage to write the record to");
  TrashSettings long_name;
  long_name.storage = std::string(1025, 'x');
  EXPECT_EQ(e.publish_trash_settings(long_name).error().full(), "trash settings: a storage name that long");

  e.config().storages = {StorageSpec{StorageSpec::LocalDir{.name = "disk", .path = h.dir() / "disk"}}};
  ASSERT_TRUE(e.config().save(e.home()).ok());
  TrashSettings s;
  s.days = 0;
  s.storage = "disk";
  s.updated_utc = 4'000'000'000;
  ASSERT_TRUE(e.publish_trash_settings(s).ok());
  const SettingsCache cache = e.load_settings_cache();
  ASSERT_TRUE(cache.settings);
  EXPECT_EQ(cache.settings->updated_utc, 4'000'000'001);
  EXPECT_EQ(cache.settings->device, e.local_vault().device_id);
  EXPECT_EQ(cache.local_storage, "disk");
  EXPECT_EQ(e.trash_storage_here(), "disk");
  auto disk = e.open_storage("disk");
  ASSERT_TRUE(disk.ok());
  auto names = (*disk)->list("vault/settings/" + e.local_vault().device_id.str() + "/");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u);
  // A second publication takes the next number.
  ASSERT_TRUE(e.publish_trash_settings(*cache.settings).ok());
  names = (*disk)->list("vault/settings/" + e.local_vault().device_id.str() + "/");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 2u);
  EXPECT_EQ(e.load_settings_cache().settings->updated_utc, 4'000'000'002);
}

}  // namespace
}  // namespace brimlo
