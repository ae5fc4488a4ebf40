#include "core/record/stream_head.h"

#include <gtest/gtest.h>

#include <limits>

namespace brimlo::record {
namespace {

TEST(ChainRule, BaseDueAtTheLongestChainOrWhenDeltasOutweighTheBase) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const ChainRule rule{64, 16, 1024};
  struct Case {
    uint64_t n, base_bytes, delta_bytes;
    bool due;
  };
  const Case cases[] = {
      {63, 1, kMax, false},         // too short for the size rule, however heavy
      {64, 1600, 99, false},        // 99 × 16 < 1600
      {64, 1600, 100, true},        // equal weight is enough
      {1023, kMax, 0, false},
      {1024, kMax, 0, true},        // the longest chain always ends
      {64, kMax, kMax / 2, true},   // the product saturates rather than wrapping round
  };
  for (const Case& c : cases)
    EXPECT_EQ(rule.base_due(c.n, c.base_bytes, c.delta_bytes), c.due) << c.n << " " << c.delta_bytes;
}

}  // namespace
}  // namespace brimlo::record
