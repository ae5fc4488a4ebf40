#include "core/policy_eval.h"

#include <gtest/gtest.h>

namespace brimlo::policy {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1'000 * kDay;

ChunkCopy copy(std::string label, std::string place, int64_t verified_utc = 0) {
  return {std::move(label), std::move(place), verified_utc != 0, verified_utc};
}

Policy copies_only(uint32_t n) {
  Policy p;
  p.min_copies = n;
  return p;
}

TEST(PolicyEval, DescribesPoliciesClauseByClause) {
  Policy window;
  window.verified_within_days = 7;
  Policy places;
  places.min_copies = 2;
  places.min_per_place = {{"vault", 0}, {"cloud", 2}};
  struct Case {
    Policy policy;
    const char* text;
  } cases[] = {
      {Policy::folder_default(),
       "at least 1 copy, 1 in external storage (S3 and the like), 1 on your own disks, verified within 30 days"},
      {Policy{}, "no requirements"},
      {window, "verified within 7 days"},
      {places, "at least 2 copies, 2 in external storage (S3 and the like), 0 in place 'vault'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.policy.describe(), c.text);
}

TEST(PolicyEval, NoChunksIsOkOrUnknown) {
  auto r = evaluate_inner("f", Policy::folder_default(), false, {}, {}, {}, kNow);
  EXPECT_EQ(r.state, PolicyState::Ok);
  EXPECT_EQ(r.chunks, 0u);
  auto u = evaluate_inner("f", Policy::folder_default(), false, {}, {}, {"s3a", "s3b"}, kNow);
  EXPECT_EQ(u.state, PolicyState::Unknown);
  EXPECT_EQ(u.warnings, std::vector<std::string>{"storages that could not be checked: s3a, s3b"});
}

TEST(PolicyEval, CopiesAndPlacesFallShort) {
  Policy p = Policy::folder_default();
  p.verified_within_days.reset();
  const std::vector<ChunkFacts> chunks = {
      {{}, 0},                                               // no copy at all
      {{copy("s3", "cloud")}, 0},                            // no home copy
      {{copy("s3", "cloud"), copy("dir", "home")}, 0},       // fine
      {{copy("dir", "home"), copy("dir2", "home")}, 0},      // no cloud copy
  };
  auto r = evaluate_inner("f", p, false, chunks, {}, {}, kNow);
  EXPECT_EQ(r.state, PolicyState::Violated);
  EXPECT_EQ(r.chunks, 4u);
  EXPECT_EQ(r.chunks_short_of_copies, 1u);
  EXPECT_EQ(r.chunks_short_per_place, (std::map<std::string, uint64_t>{{"cloud", 2}, {"home", 2}}));
  EXPECT_EQ(r.reasons, (std::vector<std::string>{"1 chunks have no copy on any storage",
                                                  "2 chunks have no copy in external storage (S3 and the like)",
                                                  "2 chunks have no copy on your own disks"}));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_FALSE(r.oldest_verification_days);

  // Without a home storage the default policy's home shortfall only warns.
  auto exempt = evaluate_inner("f", p, true, {chunks[1]}, {}, {}, kNow);
  EXPECT_EQ(exempt.state, PolicyState::AtRisk);
  EXPECT_TRUE(exempt.chunks_short_per_place.empty());
  ASSERT_EQ(exempt.warnings.size(), 1u);
  EXPECT_TRUE(exempt.warnings[0].starts_with("No copy on your own disks"));

  auto two = evaluate_inner("f", copies_only(2), false, {chunks[1]}, {}, {}, kNow);
  EXPECT_EQ(two.reasons, std::vector<std::string>{"1 chunks have fewer than 2 copies"});
  // A minimum of 0 in a place never falls short.
  Policy zero;
  zero.min_per_place = {{"vault", 0}};
  EXPECT_EQ(evaluate_inner("f", zero, false, {chunks[0]}, {}, {}, kNow).state, PolicyState::Ok);
}

TEST(PolicyEval, ExactCountWithUnreadableCopyWarns) {
  const Unreadable cold = {{"cloud", {"archive"}}};
  const ChunkFacts exact = {{copy("archive", "cloud")}, 0};
  const ChunkFacts more = {{copy("archive", "cloud"), copy("s3", "cloud")}, 0};
  const ChunkFacts other_place = {{copy("archive", "home")}, 0};
  auto r = evaluate_inner("f", copies_only(1), false, {exact, more, other_place}, cold, {}, kNow);
  EXPECT_EQ(r.state, PolicyState::AtRisk);
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "1 chunks meet the copy count exactly, and one copy is on media that cannot be read "
                            "right now (cold storage or a transferrer that is away)"});
}

TEST(PolicyEval, VerificationWindow) {
  Policy p;
  p.verified_within_days = 30;
  const int64_t w = 30 * kDay;
  struct Case {
    ChunkFacts facts;
    uint64_t unverified, pending, at_risk;
  } cases[] = {
      {{{copy("s", "cloud", kNow - w)}, 1}, 0, 0, 1},               // exactly 30 days: inside, at risk
      {{{copy("s", "cloud", kNow - 1'944'000)}, 1}, 0, 0, 0},        // exactly three quarters: not yet
      {{{copy("s", "cloud", kNow - 1'944'001)}, 1}, 0, 0, 1},
      {{{copy("s", "cloud", kNow - w - 1)}, kNow - w}, 1, 0, 0},     // outside, stored 30 days ago
      {{{copy("s", "cloud", kNow - w - 1)}, kNow - w + 1}, 0, 1, 0}, // outside, stored recently
      {{{copy("s", "cloud")}, 0}, 1, 0, 0},                          // never verified, store time unknown
      {{{copy("s", "cloud", kNow + kDay)}, 1}, 0, 0, 0},             // a time in the future is inside
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto r = evaluate_inner("f", p, false, {cases[i].facts}, {}, {}, kNow);
    EXPECT_EQ(r.chunks_unverified_in_window, cases[i].unverified);
    EXPECT_EQ(r.chunks_verification_pending, cases[i].pending);
    EXPECT_EQ(r.warnings.size(), cases[i].at_risk);
  }
  auto future = evaluate_inner("f", p, false, {cases[6].facts}, {}, {}, kNow);
  EXPECT_EQ(future.oldest_verification_days, -1);
  auto old = evaluate_inner("f", p, false, {cases[3].facts, cases[1].facts}, {}, {}, kNow);
  EXPECT_EQ(old.oldest_verification_days, 22);
  EXPECT_EQ(old.reasons, std::vector<std::string>{"1 chunks were not verified by another device within 30 days"});

  // A window of one day still grants a day's grace to new chunks.
  p.verified_within_days = 0;
  auto grace = evaluate_inner("f", p, false, {{{}, kNow - kDay + 1}}, {}, {}, kNow);
  EXPECT_EQ(grace.chunks_verification_pending, 1u);
}

TEST(PolicyEval, ReportJsonKeepsEveryField) {
  auto r = evaluate_inner("f", copies_only(1), false, {}, {}, {}, kNow);
  const json::Value v = r.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"folder", "policy", "state", "chunks", "chunks_short_of_copies",
                                            "chunks_short_per_place", "chunks_unverified_in_window",
                                            "chunks_verification_pending", "oldest_verification_days", "reasons",
                                            "warnings", "chunks_in_transit", "bytes_in_transit"}));
  EXPECT_TRUE(v["oldest_verification_days"].is_null());
  EXPECT_EQ(v["state"], "ok");
}

}  // namespace
}  // namespace brimlo::policy
