#include <gtest/gtest.h>

#include "core/changes.h"

namespace brimlo::changes {
namespace {

constexpr int64_t kNow = 1700000000;
constexpr int64_t kJan5 = 1704412800;  // 2024-01-05T00:00:00Z

TEST(ParseSince, Accepted) {
  const std::pair<const char*, int64_t> cases[] = {
      {"7d", kNow - 7 * 86400},   {"+7d", kNow - 7 * 86400}, {" 7d \n", kNow - 7 * 86400},
      {"12h", kNow - 12 * 3600},  {"90m", kNow - 90 * 60},   {"-1d", kNow + 86400},
      {"-5", -5},                 {"1234", 1234},            {"2024-01-05", kJan5},
      {"2024-1-5", kJan5},        {"2024--01-05", kJan5},    {"2024-01-05T10:30", kJan5 + 37800},
      {"2024-01-05 10:30:15Z", kJan5 + 37815}, {"2024-01-05T10", kJan5 + 36000}, {"2024-01-05T", kJan5},
      {"2024-02-30", 1709251200},  // runs on into 1 March 2024
      {"2023-02-29", 1677628800},  // 1 March 2023
      {"1969-12-31", -86400},
  };
  for (const auto& [in, want] : cases) {
    auto r = parse_since(in, kNow);
    ASSERT_TRUE(r.ok()) << in << ": " << r.error().full();
    EXPECT_EQ(*r, want) << in;
  }
}

TEST(ParseSince, Refused) {
  const std::string usage = "give the date as YYYY-MM-DD[THH:MM], seconds since 1970, or an age such as 7d";
  const std::pair<const char*, std::string> cases[] = {
      {"2024-13-01", "2024-13-01 is not a date"},
      {"2024-01-00", "2024-01-00 is not a date"},
      {"2024-01", usage}, {"7 d", usage}, {"yesterday", usage}, {"7w", usage}, {"7D", usage}, {"", usage},
      {"2024-01-05Z", usage},
      // Arithmetic that would leave the 64-bit range is refused, not wrapped.
      {"9223372036854775807d", "9223372036854775807d is not a date"},
      {"9223372036854775807-01-01", "9223372036854775807-01-01 is not a date"},
      {"2024-01-01T9223372036854775807", "2024-01-01T9223372036854775807 is not a date"},
  };
  for (const auto& [in, msg] : cases) {
    auto r = parse_since(in, kNow);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().full(), msg) << in;
  }
}

}  // namespace
}  // namespace brimlo::changes
