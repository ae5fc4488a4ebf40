#include "core/env/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(Clock, ManualSleepersWakeWhenTimeReachesThem) {
  ManualClock manual;
  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    manual.sleep_until(manual.now() + 1s);
    woke = 1;
    manual.sleep_until(manual.now() + 1s);
    woke = 2;
  });
  manual.await_sleeper();
  manual.advance(999ms);
  EXPECT_EQ(woke.load(), 0);
  manual.advance(1ms);
  manual.await_sleeper();  // the second sleep has begun, so the first one ended
  EXPECT_EQ(woke.load(), 1);
  manual.advance(1s);
  sleeper.join();
  EXPECT_EQ(woke.load(), 2);
}

}  // namespace
}  // namespace brimlo::env
