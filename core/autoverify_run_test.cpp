#include "core/autoverify_run.h"

#include <gtest/gtest.h>

namespace brimlo::autoverify {
namespace {

constexpr uint64_t kMiB = 1 << 20;

TEST(AutoverifyPlan, BudgetsAndOrder) {
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    uint64_t max_blocks, max_bytes;
    std::vector<size_t> picked;
    uint64_t due, left;
  } cases[] = {
      {"the first is read even beyond the byte budget", {{0, 16 * kMiB, 0, false}, {0, kMiB, 1, false}}, 1, 1, {0}, 2, 1},
      {"stops at the first that does not fit",
       {{5, 4 * kMiB, 0, false}, {6, 4 * kMiB, 1, false}, {7, kMiB, 2, false}}, 10, 5 * kMiB, {0}, 3, 2},
      {"policy-bound first at equal due times", {{5, 1, 0, false}, {5, 1, 1, true}}, 10, 100, {1, 0}, 2, 0},
      {"not yet due is not counted", {{101, 1, 0, false}, {100, 1, 1, false}, {0, 1, 2, false}}, 10, 100, {2, 1}, 2, 0},
      {"no block budget", {{0, 1, 0, false}}, 0, 100, {}, 1, 1},
  };
  for (const Case& c : cases) {
    const Plan p = plan(c.candidates, 100, c.max_blocks, c.max_bytes);
    EXPECT_EQ(p.picked, c.picked) << c.what;
    EXPECT_EQ(p.due, c.due) << c.what;
    EXPECT_EQ(p.left, c.left) << c.what;
  }
}

TEST(AutoverifyPlan, StateReadsWithDefaultsAndStrictReports) {
  VerifyRunReport r;
  r.corrupt = {"nas:0123456789ab"};
  VerifyState s{10, r, std::nullopt, 7};
  EXPECT_EQ(VerifyState::from_json(s.to_json()).value(), s);
  EXPECT_EQ(VerifyState::from_json(json::parse("{}").value()).value(), VerifyState{});
  EXPECT_TRUE(VerifyState::from_json(json::parse(R"({"total_verified":3,"other":1})").value()).ok());
  auto partial = VerifyState::from_json(json::parse(R"({"last":{"started_utc":1}})").value());
  ASSERT_FALSE(partial.ok());
  EXPECT_NE(partial.error().full().find("missing field `finished_utc`"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::autoverify
