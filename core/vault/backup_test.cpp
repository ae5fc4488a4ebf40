#include "core/vault/backup.h"

#include <gtest/gtest.h>

namespace brimlo::vault {
namespace {

Result<BackupSource> read(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return BackupSource::from_json(*j);
}

TEST(BackupSource, DefaultsAndAllKeysWritten) {
  auto b = read(R"({"retention_days": 30, "schedule": "manual", "path": "/d", "folder_id": "ab", "x": 1})");
  ASSERT_TRUE(b.ok()) << b.error().full();
  EXPECT_EQ(json::compact(*b->to_json()),
            R"({"folder_id":"ab","path":"/d","schedule":"manual","retention_days":30,)"
            R"("last_taken_utc":0,"last_seq":0,"stopped":false,"take_now":false})");
  b = read(R"(["ab", "/d", {"every_hours": 6}, 1, -7])");
  ASSERT_TRUE(b.ok()) << b.error().full();
  EXPECT_EQ(b->last_taken_utc, -7);
  EXPECT_EQ(b->schedule, BackupSchedule::every(6));
}

TEST(BackupSource, ReadErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"folder_id": "ab", "path": "/d", "schedule": "manual"})", "missing field `retention_days`"},
      {R"({"schedule": "manual", "retention_days": 1})", "missing field `folder_id`"},
      {R"(["ab", "/d", "manual"])", "invalid length 3, expected struct BackupSource with 8 elements"},
      {R"({"folder_id": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.error) << c.text;
  }
}

TEST(BackupSchedule, JsonFormsAndWords) {
  struct Case {
    std::string_view json;
    std::string_view result;  // the description, or the error
  } cases[] = {
      {R"("manual")", "manual"},
      {R"({"manual": null})", "manual"},
      {R"({"every_hours": 24})", "daily"},
      {R"({"every_hours": 168})", "weekly"},
      {R"({"every_hours": 6})", "every 6 h"},
      {R"({"every_hours": 0})", "every 0 h"},
      {R"("every_hours")", "invalid type: unit variant, expected newtype variant"},
      {R"("hourly")", "unknown variant `hourly`, expected `manual` or `every_hours`"},
      {R"({"every_hours": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"every_hours": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"manual": null, "every_hours": 1})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : cases) {
    auto s = BackupSchedule::from_json(*json::parse(c.json));
    EXPECT_EQ(s.ok() ? s->describe() : s.error().full(), c.result) << c.json;
  }
  EXPECT_EQ(json::compact(BackupSchedule::every(24).to_json()), R"({"every_hours":24})");
  EXPECT_EQ(json::compact(BackupSchedule::manual().to_json()), R"("manual")");
}

TEST(BackupSource, WhenDue) {
  BackupSource b;
  b.schedule = BackupSchedule::every(24);
  b.last_taken_utc = 1'000'000;
  EXPECT_FALSE(b.due(1'000'000 + 86'399));
  EXPECT_TRUE(b.due(1'000'000 + 86'400));
  b.take_now = true;
  EXPECT_TRUE(b.due(1'000'000));
  b.stopped = true;
  EXPECT_FALSE(b.due(INT64_MAX));
  b = BackupSource{};
  EXPECT_FALSE(b.due(INT64_MAX));  // manual
  b.schedule = BackupSchedule::every(UINT32_MAX);
  b.last_taken_utc = INT64_MAX;
  EXPECT_FALSE(b.due(INT64_MAX));
}

}  // namespace
}  // namespace brimlo::vault
