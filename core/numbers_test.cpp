#include "core/numbers.h"

#include <gtest/gtest.h>

namespace brimlo::numbers {
namespace {

TEST(Numbers, ReadsUnsignedDecimalWithinItsBound) {
  EXPECT_EQ(*parse_unsigned("0", 10), 0u);
  EXPECT_EQ(*parse_unsigned("+65535", 65535), 65535u);
  EXPECT_EQ(*parse_unsigned("0018446744073709551615", UINT64_MAX), UINT64_MAX);
  const std::pair<const char*, const char*> bad[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"1 ", "invalid digit found in string"},
      {"++1", "invalid digit found in string"},
      {"65536", "number too large to fit in target type"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (auto [text, message] : bad) {
    uint64_t max = std::string_view(text).size() > 10 ? UINT64_MAX : 65535;
    auto r = parse_unsigned(text, max);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace brimlo::numbers
