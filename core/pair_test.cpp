#include "core/pair.h"

#include <gtest/gtest.h>

namespace brimlo::pair {
namespace {

TEST(PairCode, NormalizeDropsSpacesHyphensAndFullStopsOnly) {
  for (const char* good : {"123456789", "123-456-789", "123 456 789", "1.2.3-4 5 6...789", " 123456789 "})
    EXPECT_EQ(*normalize(good), "123456789") << good;
  for (const char* bad : {"", "12345678", "1234567890", "123\t456789", "12345678a", "１23456789", "123_456_789"}) {
    auto r = normalize(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "a pairing code has nine digits, like 123-456-789");
  }
}

}  // namespace
}  // namespace brimlo::pair
