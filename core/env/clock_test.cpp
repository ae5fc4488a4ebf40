#include "core/env/clock.h"

#include <gtest/gtest.h>

namespace brimlo::env {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ScopedManualClock) {
  const Clock* system = &clock();
  {
    ManualClock manual;
    ScopedClock scoped(manual);
    EXPECT_EQ(&clock(), &manual);
    MonoTime m0 = clock().now();
    int64_t w0 = unix_now();
    manual.advance(1500ms);
    EXPECT_EQ(clock().now() - m0, 1500ms);
    EXPECT_GE(unix_now() - w0, 1);
    manual.set_wall(WallTime(42s));
    EXPECT_EQ(unix_now(), 42);
    EXPECT_EQ(clock().now() - m0, 1500ms);  // a wall clock jump leaves the monotonic clock alone
  }
  EXPECT_EQ(&clock(), system);
}

TEST(Clock, UnixSecondsBefore1970AreZero) {
  EXPECT_EQ(unix_secs(WallTime(-5s)), 0);
  EXPECT_EQ(unix_secs(WallTime(1999ms)), 1);
}

}  // namespace
}  // namespace brimlo::env
