#include "core/storage_settings.h"

#include <gtest/gtest.h>

namespace brimlo {
namespace {

Result<StorageSettingsMap> read_map(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return storage_settings::map_from_json(*j);
}

TEST(StorageSettings, EntriesReadAndWriteBack) {
  auto map = read_map(R"({
  "nas": {"updated_utc": 5},
  "bucket": {"quota_bytes": null, "quota_objects": 10, "updated_utc": 7, "by": null, "other": 1},
  "disks": {"drain": {"phase": "draining", "started_utc": 100, "driver": "0123456789abcdef0123456789abcdef"},
            "updated_utc": 9, "by": "fedcba9876543210fedcba9876543210"}
})");
  ASSERT_TRUE(map.ok()) << map.error().full();
  const auto& nas = map->at("nas");
  EXPECT_EQ(nas.settings, StorageSettings{});
  EXPECT_FALSE(nas.by.has_value());
  EXPECT_FALSE(map->at("bucket").settings.quota_bytes.has_value());
  const auto& drain = *map->at("disks").settings.drain;
  EXPECT_FALSE(drain.remove_when_empty);
  EXPECT_FALSE(drain.confirm_cold_read);
  EXPECT_FALSE(drain.budget_bytes_per_day.has_value());
  EXPECT_FALSE(drain.drained_utc.has_value());
  EXPECT_EQ(json::pretty(storage_settings::map_to_json(*map)), R"({
  "bucket": {
    "quota_objects": 10,
    "updated_utc": 7
  },
  "disks": {
    "drain": {
      "phase": "draining",
      "started_utc": 100,
      "driver": "0123456789abcdef0123456789abcdef",
      "remove_when_empty": false,
      "confirm_cold_read": false
    },
    "updated_utc": 9,
    "by": "fedcba9876543210fedcba9876543210"
  },
  "nas": {
    "updated_utc": 5
  }
})");
}

TEST(StorageSettings, CompactText) {
  StorageSettings s;
  EXPECT_EQ(s.compact(), "{}");
  s.drain = DrainSetting{DrainPhase::Drained, 1, "d", true, 500, true, 2};
  EXPECT_EQ(s.compact(),
            R"({"drain":{"phase":"drained","started_utc":1,"driver":"d","remove_when_empty":true,"budget_bytes_per_day":500,"confirm_cold_read":true,"drained_utc":2}})");
  s.quota_bytes = 1;
  auto back = StorageSettings::from_json(*json::parse(s.compact()));
  EXPECT_EQ(*back, s);
  EXPECT_FALSE(*storage_settings::read_drain(json::Value(nullptr)));
}

TEST(StorageSettings, ReadErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"s": {"quota_bytes": 1}})", "missing field `updated_utc`"},
      {R"({"s": {"updated_utc": 1, "drain": {"phase": "draining", "driver": "d"}}})", "missing field `started_utc`"},
      {R"({"s": {"updated_utc": 1, "drain": {"started_utc": 1, "driver": "d"}}})", "missing field `phase`"},
      {R"({"s": {"updated_utc": 1, "drain": {"phase": "done", "started_utc": 1, "driver": "d"}}})",
       "unknown variant `done`, expected `draining` or `drained`"},
      {R"({"s": {"updated_utc": 1, "quota_bytes": -5}})", "invalid value: integer `-5`, expected u64"},
      {R"({"s": {"updated_utc": 1, "quota_bytes": 1, "quota_bytes": 2}})", "duplicate field `quota_bytes`"},
      {R"({"s": {"updated_utc": 1, "updated_utc": 2}})", "duplicate field `updated_utc`"},
  };
  for (const auto& c : cases) {
    auto r = read_map(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().full(), c.error);
  }
}

TEST(StorageSettings, ParseSize) {
  struct Case {
    const char* text;
    uint64_t bytes;
  } ok[] = {{"500GB", 500'000'000'000}, {"500 gb", 500'000'000'000}, {"  500 GB ", 500'000'000'000},
            {"1TiB", 1'099'511'627'776}, {"1.5k", 1500}, {"1.5", 2}, {"1", 1}, {"2pib", 2'251'799'813'685'248},
            {"1b", 1}, {"18446744073709551616", UINT64_MAX}};
  for (const auto& c : ok) EXPECT_EQ(*storage_settings::parse_size(c.text), c.bytes) << c.text;
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {{"0.5", "a size must be at least one byte: 0.5"},
             {"12XB", "unknown size unit \"XB\" in 12XB (use kB, MB, GB, TB, KiB, MiB, GiB or TiB)"},
             {"GB", "not a size: GB (for example 500GB or 1TB)"},
             {"-5GB", "not a size: -5GB (for example 500GB or 1TB)"},
             {"1.2.3", "not a size: 1.2.3 (for example 500GB or 1TB)"},
             {"30000000000000000000", "a size must be at least one byte: 30000000000000000000"}};
  for (const auto& c : bad) EXPECT_EQ(storage_settings::parse_size(c.text).error().message(), c.error) << c.text;
}

}  // namespace
}  // namespace brimlo
