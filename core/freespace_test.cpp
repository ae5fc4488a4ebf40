#include "core/freespace.h"

#include <gtest/gtest.h>

#include "core/env/disk_space.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

TEST(MinFree, Parse) {
  struct Case {
    const char* text;
    MinFree want;
  } ok[] = {{" 5% ", MinFree::percent(500)}, {"5 %", MinFree::percent(500)}, {"5,5%", MinFree::percent(550)},
            {"1,000%", MinFree::percent(100)}, {"50%", MinFree::percent(5000)}, {"-0%", MinFree::percent(0)},
            {"0.005%", MinFree::percent(1)}, {"10GB", MinFree::bytes(10'000'000'000)},
            {"10 gb", MinFree::bytes(10'000'000'000)}, {"10G", MinFree::bytes(10'000'000'000)},
            {"10000000000", MinFree::bytes(10'000'000'000)}, {"1.5GiB", MinFree::bytes(1'610'612'736)},
            {"1KiB", MinFree::bytes(1024)}, {"10", MinFree::bytes(10)}, {"5,000GB", MinFree::bytes(5'000'000'000)}};
  for (const auto& c : ok) EXPECT_EQ(*MinFree::parse(c.text), c.want) << c.text;
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {{"50.01%", "the minimum free space must be between 0 % and 50 %, not 50.01%"},
             {"-5%", "the minimum free space must be between 0 % and 50 %, not -5%"},
             {"nan%", "the minimum free space must be between 0 % and 50 %, not nan%"},
             {"%", "not a percentage: %"},
             {"5%%", "not a percentage: 5%%"},
             {"GB", "not an amount of space: GB (use e.g. 5% or 10GB)"},
             {"1.2.3GB", "not an amount of space: 1.2.3GB (use e.g. 5% or 10GB)"},
             {" 10 PB", "unknown unit in  10 PB (use %, MB, GB, TB, MiB, GiB or TiB)"},
             {"5e3GB", "unknown unit in 5e3GB (use %, MB, GB, TB, MiB, GiB or TiB)"},
             {"  ", "empty minimum free space"}};
  for (const auto& c : bad) EXPECT_EQ(MinFree::parse(c.text).error().message(), c.error) << c.text;
}

TEST(MinFree, SettingDescribeAndJson) {
  EXPECT_EQ(MinFree::percent(500).setting(), "5%");
  EXPECT_EQ(MinFree::percent(250).setting(), "2.5%");
  EXPECT_EQ(MinFree::percent(1).setting(), "0.01%");
  EXPECT_EQ(MinFree::percent(250).describe(), "2.5 %");
  EXPECT_EQ(MinFree::bytes(1'000'000'000).setting(), "1000000000");
  EXPECT_EQ(MinFree::bytes(1'000'000'000).describe(), "1.0 GB");
  EXPECT_EQ(MinFree::bytes(999).describe(), "999 B");
  EXPECT_EQ(MinFree::bytes(999'999).describe(), "1000.0 kB");
  EXPECT_EQ(freespace::human_bytes(1'000'000'000'000'000), "1000.0 TB");
  EXPECT_EQ(freespace::human_bytes(1250), "1.2 kB");
  EXPECT_EQ(*MinFree::from_json(json::Value(1000000000)), MinFree::bytes(1'000'000'000));
  EXPECT_EQ(MinFree::bytes(1'000'000'000).to_json(), json::Value("1000000000"));
  for (const char* bad : {"-1", "1.5", "true", "[]"})
    EXPECT_EQ(MinFree::from_json(*json::parse(bad)).error().message(), "data did not match any variant of untagged enum Raw");
}

struct Disk {
  uint64_t free, total;
};

TEST(Freespace, CheckMessagesAndShortList) {
  testing::TempDir dir;
  Disk disk{10'000'000'000, 100'000'000'000};
  env::ScopedDiskSpace space([&](const std::filesystem::path&) { return env::DiskSpace{disk.free, disk.total}; });
  auto place = freespace::Place::storage("Archive");
  auto ten_gb = MinFree::bytes(10'000'000'000);
  auto path = dir.path() / "not/yet/there";
  EXPECT_TRUE(freespace::check(place, path, ten_gb, 0).ok()) << "exactly the limit left passes";
  auto r = freespace::check(place, path, ten_gb, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().has(ErrorKind::LowSpace));
  EXPECT_EQ(r.error().message(),
            "disk of storage Archive has 10.0 GB free; 1 B more would leave less than the 10.0 GB limit; uploads paused");
  disk.free = 12'400'000'000;
  EXPECT_EQ(freespace::check(place, path, ten_gb, 4'200'000'000).error().message(),
            "disk of storage Archive has 12.4 GB free; 4.2 GB more would leave less than the 10.0 GB limit; uploads paused");
  auto listed = freespace::short_places();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].place.key, "storage:Archive");
  EXPECT_EQ(listed[0].needed, 4'200'000'000u);
  EXPECT_EQ(listed[0].path, path);

  disk = {3'500'000'000, 100'000'000'000};
  EXPECT_EQ(freespace::check(place, path, MinFree::percent(500), 1).error().message(),
            "disk of storage Archive has 3 % free, below the 5 % limit; uploads paused");
  disk = {400'000'000, 100'000'000'000};
  EXPECT_EQ(freespace::check(place, path, MinFree::percent(500), 0).error().message(),
            "disk of storage Archive has 0.4 % free, below the 5 % limit; uploads paused");
  disk = {0, 0};
  EXPECT_TRUE(freespace::check(place, path, MinFree::percent(500), 0).ok()) << "a size of 0 makes a limit of 0";
  EXPECT_TRUE(freespace::short_places().empty()) << "a passing check clears the place";
  EXPECT_TRUE(freespace::check(place, path, MinFree::bytes(0), 5).ok());
}

TEST(Freespace, UnmeasurablePathsPass) {
  env::ScopedDiskSpace none([](const std::filesystem::path&) { return std::nullopt; });
  EXPECT_TRUE(freespace::check(freespace::Place::storage("s"), "/", MinFree::percent(5000), UINT64_MAX).ok());
  env::ScopedDiskSpace full([](const std::filesystem::path&) { return env::DiskSpace{0, 100}; });
  EXPECT_TRUE(freespace::check(freespace::Place::storage("s"), "no/such/relative", MinFree::percent(5000), 1).ok())
      << "no ancestor of a relative path exists";
}

}  // namespace
}  // namespace brimlo
