#include "core/blockmap/sort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "tests/support/fault_files.h"
#include "tests/support/tempdir.h"

namespace brimlo::blockmap {
namespace {

using R = Rec<4>;

int cmp4(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4); }

R rec(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

class ListSource final : public Source<4> {
 public:
  explicit ListSource(std::vector<uint32_t> v) : v_(std::move(v)) {}
  Result<bool> next(R& out) override {
    if (at_ == v_.size()) return false;
    out = rec(v_[at_++]);
    return true;
  }

 private:
  std::vector<uint32_t> v_;
  size_t at_ = 0;
};

std::vector<uint32_t> drain(Merged<4>& m) {
  std::vector<uint32_t> out;
  for (;;) {
    auto r = m.next_record();
    EXPECT_TRUE(r.ok()) << r.error().full();
    if (!r.ok() || !r->has_value()) return out;
    const R& x = **r;
    out.push_back(uint32_t{x[0]} << 24 | uint32_t{x[1]} << 16 | uint32_t{x[2]} << 8 | x[3]);
  }
}

TEST(ExternalSort, AnyLimitGivesTheSameSortedDistinctRecords) {
  std::mt19937 rng(5);
  std::vector<uint32_t> input;
  for (int i = 0; i < 500; ++i) input.push_back(rng() % 300);  // many repeats
  const std::vector<uint32_t> extra = {0, 7, 150, 299, 1000};
  std::set<uint32_t> expected(input.begin(), input.end());
  expected.insert(extra.begin(), extra.end());

  for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{100000}}) {
    testing::TempDir dir;
    Sorter<4> s(dir.path() / "f.rows", cmp4, limit);
    for (uint32_t v : input) ASSERT_TRUE(s.push(rec(v)).ok());
    EXPECT_EQ(s.runs(), limit <= 1 ? input.size() : (limit == 7 ? input.size() / 7 : 0));
    if (limit <= 1) {
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "f.rows.run0.tmp"));
    }
    {
      auto m = std::move(s).merge(std::make_unique<ListSource>(extra));
      ASSERT_TRUE(m.ok()) << m.error().full();
      EXPECT_EQ(drain(*m), std::vector<uint32_t>(expected.begin(), expected.end())) << "limit " << limit;
    }
    EXPECT_TRUE(testing::names_in(dir.path()).empty());  // the merge owned the runs
  }
}

TEST(ExternalSort, RunCutInsideARecordEndsThatSource) {
  testing::TempDir dir;
  const auto path = dir.path() / "cut";
  {
    std::ofstream f(path, std::ios::binary);
    const uint8_t bytes[] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0};
    f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  FixedReader<4> r(*open_run(path));
  R out;
  EXPECT_TRUE(*r.next(out));
  EXPECT_TRUE(*r.next(out));
  EXPECT_EQ(out, rec(2));
  EXPECT_FALSE(*r.next(out));
}

TEST(ExternalSort, FailedSpillLeavesNoRunFiles) {
  testing::TempDir dir;
  {
    Sorter<4> s(dir.path() / "f.marks", cmp4, 1);
    ASSERT_TRUE(s.push(rec(1)).ok());
    ASSERT_TRUE(s.push(rec(2)).ok());
    testing::FaultFiles faults;
    faults.write_error = ENOSPC;
    EXPECT_FALSE(s.push(rec(3)).ok());
    EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"f.marks.run0.tmp", "f.marks.run1.tmp"}));
    faults.write_error = 0;
    faults.open_error = EACCES;
    auto st = s.push(rec(4));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "create " + (dir.path() / "f.marks.run2.tmp").string());
  }
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

}  // namespace
}  // namespace brimlo::blockmap
