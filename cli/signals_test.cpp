#include "cli/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "core/env/clock.h"

namespace brimlo::cli::signals {
namespace {

// One test: the flags are process-wide and never lowered.
TEST(Signals, SignalRaisesQuitThenTheGraceEndsTheProcess) {
  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  std::atomic<int> ended{-1};
  std::thread watcher([&] { watch([&](int code) { ended = code; }); });

  // Polls without a signal change nothing.
  for (int i = 0; i < 3; ++i) {
    clock.await_sleeper();
    clock.advance(std::chrono::milliseconds(200));
  }
  EXPECT_FALSE(quit_flag().load());

  install_handlers();
  clock.await_sleeper();  // in a poll's sleep before the signal comes
  ASSERT_EQ(::raise(SIGINT), 0);  // handled: the test process goes on
  EXPECT_TRUE(signal_received().load());
  EXPECT_FALSE(quit_flag().load());
  clock.advance(std::chrono::milliseconds(200));
  clock.await_sleeper();  // now in the grace period, the quit flag raised
  EXPECT_TRUE(quit_flag().load());
  ASSERT_EQ(::raise(SIGTERM), 0);  // a second signal does not shorten it
  clock.advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(ended.load(), -1);
  clock.advance(std::chrono::milliseconds(1));
  watcher.join();
  EXPECT_EQ(ended.load(), 0);
}

}  // namespace
}  // namespace brimlo::cli::signals
