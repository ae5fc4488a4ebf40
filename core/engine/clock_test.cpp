#include "core/engine/clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/util.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t recorded(const std::filesystem::path& home) {
  auto c = util::read_json<Clock>(home / kClockFile);
  EXPECT_TRUE(c.ok()) << c.error().full();
  return c.ok() ? c->lamport : 0;
}

TEST(LogicalClock, HandsOutBlocksOfAThousand) {
  testing::TempDir d;
  ClockState c;
  EXPECT_EQ(*tick(d.path(), c), 1u);
  EXPECT_EQ(recorded(d.path()), 1000u);
  for (uint64_t i = 2; i < 1000; ++i) ASSERT_EQ(*tick(d.path(), c), i);
  EXPECT_EQ(*tick(d.path(), c), 1000u);
  EXPECT_EQ(c.reservations, 1u);
  EXPECT_EQ(*tick(d.path(), c), 1001u);
  EXPECT_EQ(c.reservations, 2u);
  EXPECT_EQ(recorded(d.path()), 2000u);
  EXPECT_TRUE(std::filesystem::exists(d.path() / kClockLockFile));
}

TEST(LogicalClock, SecondEngineStartsAboveTheFirstBlock) {
  testing::TempDir d;
  ClockState a, b;
  EXPECT_EQ(*tick(d.path(), a), 1u);
  EXPECT_EQ(*tick(d.path(), b), 1001u);
  EXPECT_EQ(*tick(d.path(), a), 2u);  // the first engine keeps its own block
}

TEST(LogicalClock, ObserveMovesOnlyWithinReach) {
  testing::TempDir d;
  ClockState c = ClockState::starting_at(0);
  ASSERT_TRUE(observe_clock(d.path(), c, kClockMaxJump + 1).ok());
  EXPECT_EQ(c.next, 0u) << "a value that far ahead is garbage";
  EXPECT_FALSE(std::filesystem::exists(d.path() / kClockFile));

  ASSERT_TRUE(observe_clock(d.path(), c, kClockMaxJump).ok());
  EXPECT_EQ(c.next, kClockMaxJump);
  EXPECT_EQ(recorded(d.path()), kClockMaxJump + 1000);
  EXPECT_EQ(*tick(d.path(), c), kClockMaxJump + 1);

  ASSERT_TRUE(observe_clock(d.path(), c, 5).ok());  // behind: nothing moves
  EXPECT_EQ(c.next, kClockMaxJump + 1);
}

TEST(LogicalClock, ExhaustionAtTheTopOfTheRange) {
  struct Case {
    uint64_t base;
    bool reserves;
  };
  // 2^64 - 1001 still reserves; 2^64 - 1000 does not.
  for (Case k : {Case{kMax - 1000, true}, Case{kMax - 999, false}}) {
    testing::TempDir d;
    ASSERT_TRUE(util::write_json(d.path() / kClockFile, Clock{k.base}).ok());
    ClockState c;
    Status st = reserve_clock(d.path(), c);
    EXPECT_EQ(st.ok(), k.reserves) << k.base;
    if (k.reserves) {
      EXPECT_EQ(recorded(d.path()), kMax);
    } else {
      EXPECT_EQ(st.error().message(), "the logical clock of this vault is exhausted");
      EXPECT_EQ(recorded(d.path()), k.base) << "a block that is not taken leaves the file";
    }
  }
  testing::TempDir d;
  ClockState c{kMax, kMax, 0};
  EXPECT_EQ(tick(d.path(), c).error().message(), "the logical clock of this vault is exhausted");
}

TEST(LogicalClock, DamagedFileIsRewrittenFromTheEnginesValue) {
  testing::TempDir d;
  d.write(std::string(kClockFile), "{not json");
  ClockState c = ClockState::starting_at(40);
  EXPECT_EQ(*tick(d.path(), c), 41u);
  EXPECT_EQ(recorded(d.path()), 1040u);
}

// Two processes reserving at once never get overlapping blocks.
TEST(LogicalClock, BlocksOfTwoProcessesNeverOverlap) {
  testing::TempDir d;
  constexpr int kRounds = 50;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ClockState c;
    for (int i = 0; i < kRounds; ++i) {
      if (!reserve_clock(d.path(), c).ok()) ::_exit(1);
      uint64_t limit = c.limit;
      if (::write(fds[1], &limit, sizeof limit) != sizeof limit) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<uint64_t> ends;
  ClockState c;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(reserve_clock(d.path(), c).ok());
    ends.push_back(c.limit);
  }
  uint64_t limit = 0;
  while (::read(fds[0], &limit, sizeof limit) == sizeof limit) ends.push_back(limit);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(ends.size(), 2u * kRounds);
  std::sort(ends.begin(), ends.end());
  // Each block is the 1000 values below its end: distinct ends 1000 apart.
  for (size_t i = 1; i < ends.size(); ++i) EXPECT_GE(ends[i] - ends[i - 1], kClockBlock) << i;
}

}  // namespace
}  // namespace brimlo::engine
