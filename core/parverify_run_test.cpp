#include "core/parverify_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace brimlo::parverify {
namespace {

std::vector<Job> jobs_of(size_t n, uint32_t lanes = 1, uint64_t bytes = 1) {
  std::vector<Job> jobs;
  for (size_t i = 0; i < n; ++i) jobs.push_back(Job{i, static_cast<uint32_t>(i % lanes), bytes});
  return jobs;
}

TEST(RunOrdered, DeliversInJobOrderAcrossLanes) {
  auto jobs = jobs_of(600, 3);
  std::vector<LanePlan> plans{{4}, {1}};  // lane 2 is past the plans: the last lane takes it
  std::vector<size_t> seen;
  run_ordered(
      std::span<const Job>(jobs), std::span<const LanePlan>(plans), [](size_t i) { return i * 2; },
      [](size_t, size_t&& r) { return r + 1; },
      [&](size_t i, size_t&& v) {
        EXPECT_EQ(v, i * 2 + 1);
        seen.push_back(i);
        return true;
      });
  ASSERT_EQ(seen.size(), 600u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

TEST(RunOrdered, NoJobsAndAnEarlyStop) {
  std::vector<Job> none;
  int calls = 0;
  run_ordered(std::span<const Job>(none), {}, [](size_t) { return 0; }, [](size_t, int&&) { return 0; },
              [&](size_t, int&&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
  auto jobs = jobs_of(10);
  std::vector<size_t> seen;
  run_ordered(std::span<const Job>(jobs), {}, [](size_t i) { return i; }, [](size_t, size_t&& r) { return r; },
              [&](size_t i, size_t&&) {
                seen.push_back(i);
                return i != 2;
              });
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2}));
}

TEST(RunOrdered, UnknownSizesAreHeldSixteenAtATime) {
  auto jobs = jobs_of(64, 1, 0);
  std::vector<LanePlan> plans{{32}};
  std::atomic<int> live{0}, most{0};
  run_ordered(
      std::span<const Job>(jobs), std::span<const LanePlan>(plans),
      [&](size_t i) {
        int now = ++live;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        return i;
      },
      [&](size_t, size_t&& r) {
        --live;
        return r;
      },
      [](size_t, size_t&&) { return true; });
  EXPECT_LE(most.load(), 16);
}

TEST(RunOrdered, AFailureOnAWorkerReachesTheCaller) {
  auto jobs = jobs_of(10);
  std::vector<LanePlan> plans{{2}};
  std::vector<size_t> seen;
  EXPECT_THROW(run_ordered(
                   std::span<const Job>(jobs), std::span<const LanePlan>(plans), [](size_t i) { return i; },
                   [](size_t i, size_t&& r) {
                     if (i == 5) throw std::runtime_error("verify");
                     return r;
                   },
                   [&](size_t i, size_t&&) {
                     seen.push_back(i);
                     return true;
                   }),
               std::runtime_error);
  for (size_t i : seen) EXPECT_LT(i, 5u);
  EXPECT_THROW(run_ordered(
                   std::span<const Job>(jobs), std::span<const LanePlan>(plans),
                   [](size_t i) -> size_t {
                     if (i == 3) throw std::runtime_error("read");
                     return i;
                   },
                   [](size_t, size_t&& r) { return r; }, [](size_t, size_t&&) { return true; }),
               std::runtime_error);
}

}  // namespace
}  // namespace brimlo::parverify
