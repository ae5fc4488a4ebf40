#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "core/util.h"

namespace brimlo {
namespace {

TEST(ManifestPath, KeepsPlainNamesOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/./b", "a/b"}, {"./a", "a"},  {"a//b/", "a/b"},           {"../a", std::nullopt}, {"/a", std::nullopt},
      {"", std::nullopt}, {".", std::nullopt}, {"a/../b", std::nullopt}, {"a/b\xff", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(util::manifest_path(in), want) << in;
}

TEST(PortablePath, RefusesWhatSomeFileSystemCannotStore) {
  EXPECT_TRUE(util::check_portable_rel_path("a/b.txt").ok());
  EXPECT_TRUE(util::check_portable_rel_path("caf\xc3\xa9/\xe6\x97\xa5.txt").ok());
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b", "path contains a control character, a backslash or ':': \"a\\\\b\""},
      {"a:b", "path contains a control character, a backslash or ':': \"a:b\""},
      {"a\tb", "path contains a control character, a backslash or ':': \"a\\tb\""},
      {"a\x7f", "path contains a control character, a backslash or ':': \"a\\u{7f}\""},
      {"a/./b", "path must be relative to the folder and must not contain '..', '.' or empty names: a/./b"},
      {"/a", "path must be relative to the folder: /a"},
      {"a/b?", "path uses a name Windows does not allow: \"a/b?\""},
      {"a/CON", "path uses a name Windows does not allow: \"a/CON\""},
      {"a/b.", "path uses a name Windows does not allow: \"a/b.\""},
  };
  for (const auto& [key, message] : cases) {
    Status st = util::check_portable_rel_path(key);
    ASSERT_FALSE(st.ok()) << key;
    EXPECT_EQ(st.error().full(), message);
  }
}

TEST(FolderTempName, MatchesOnlyTheProgramsOwnNames) {
  const std::pair<const char*, bool> cases[] = {
      {".brimlo-tmp-123-0123456789abcdef", true},     {".brimlo-upload-1-0123456789abcdef", true},
      {".brimlo-import-42-0123456789ABCDEF", true},   {".brimlo-scrub-0123456789ABCDEF", true},
      {".brimlo-tmp--0123456789abcdef", false},       {".brimlo-tmp-12-0123456789abcde", false},
      {".brimlo-scrub-0123456789abcdefa", false},     {".brimlo-temp-1-0123456789abcdef", false},
      {".brimlo-tmp-1a-0123456789abcdef", false},     {"x.brimlo-tmp-1-0123456789abcdef", false},
      {".brimlo-tmp-1-0123456789abcdef-", false},     {".brimlo-scrub-0123456789abcdeg", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(util::is_folder_temp_name(name), want) << name;
}

TEST(Dates, ProlepticGregorianInUtc) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01"},          {-1, "1969-12-31"},         {86399, "1970-01-01"}, {951782400, "2000-02-29"},
      {951868799, "2000-02-29"}, {-86400 * 365, "1969-01-01"}, {253402300799, "9999-12-31"},
  };
  for (const auto& [secs, want] : cases) EXPECT_EQ(util::format_date(secs), want) << secs;
}

TEST(Dates, NowFollowsTheClockInForce) {
  env::ManualClock clock;
  env::ScopedClock scope(clock);
  clock.set_wall(env::WallTime(std::chrono::seconds(951782400)));
  EXPECT_EQ(util::now_utc(), 951782400);
  clock.set_wall(env::WallTime(std::chrono::seconds(-5)));
  EXPECT_EQ(util::now_utc(), 0);
}

TEST(HumanBytes, DecimalUnitsOneDecimal) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},           {999, "999 B"},       {1000, "1.0 kB"},         {1250, "1.2 kB"},
      {1350, "1.4 kB"},     {1150, "1.1 kB"},     {999999, "1000.0 kB"},    {1500000, "1.5 MB"},
      {1000000000000000, "1000.0 TB"}, {UINT64_MAX, "18446744.1 TB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(util::human_bytes(n), want) << n;
}

}  // namespace
}  // namespace brimlo
