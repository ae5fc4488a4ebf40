#include "core/change_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/manifest.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::changes {
namespace {

constexpr std::string_view kFolder = "0123456789abcdef0123456789abcdef";
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');

manifest::FileState state(std::string path, uint64_t clock, std::string hash, bool deleted = false,
                          std::string device = "d1") {
  manifest::FileState s;
  s.path = std::move(path);
  s.modified_clock = clock;
  s.modified_by = Id::from_text_unchecked(std::move(device));
  s.content_hash = std::move(hash);
  s.deleted = deleted;
  s.size = deleted ? 0 : 10;
  return s;
}

// Records the states as one batch stamped at `time`.
std::vector<ChangeEvent> record(ChangeLog& log, const std::vector<manifest::FileState>& states, int64_t time = 100) {
  std::vector<Candidate> batch;
  for (const auto& s : states) batch.push_back(Candidate{time, &s, "src", true, false});
  auto r = log.record(std::move(batch));
  EXPECT_TRUE(r.ok()) << r.error().full();
  return r.ok() ? std::move(r).value() : std::vector<ChangeEvent>{};
}

std::string actions(const std::vector<ChangeEvent>& events) {
  std::string out;
  for (const auto& e : events) out += fmt::format("{}:{} ", e.path, action_name(e.action));
  return out;
}

class ChangeLogTest : public ::testing::Test {
 protected:
  ChangeLog open(ChangeLimits limits = {}) { return *ChangeLog::open(dir_.path(), kFolder, limits); }
  testing::TempDir dir_;
};

TEST_F(ChangeLogTest, ClassifiesVersionsAndLogsEachOnce) {
  auto log = open();
  auto first = record(log, {state("f", 1, kA)});
  ASSERT_EQ(actions(first), "f:created ");
  EXPECT_EQ(first[0].hash, std::string(16, 'a'));
  EXPECT_EQ(first[0].size, 10u);
  EXPECT_TRUE(record(log, {state("f", 1, kA)}).empty()) << "the same version again";

  EXPECT_EQ(actions(record(log, {state("f", 2, kA)})), "f:modified ") << "same content still modifies";
  auto del = record(log, {state("f", 3, "", true)});
  ASSERT_EQ(actions(del), "f:deleted ");
  EXPECT_EQ(del[0].size, 0u);
  EXPECT_EQ(del[0].hash, std::string(16, 'a')) << "a deletion carries the previous version's hash";
  EXPECT_EQ(actions(record(log, {state("f", 4, kA)})), "f:restored ");
  record(log, {state("f", 5, "", true)});
  EXPECT_EQ(actions(record(log, {state("f", 6, kB)})), "f:created ") << "new content after a deletion";
  EXPECT_EQ(record(log, {state("never", 1, "", true)})[0].hash, "");

  // Two versions in one batch are taken in clock order.
  EXPECT_EQ(actions(record(log, {state("g", 8, kB), state("g", 7, kA)})), "g:created g:modified ");
  EXPECT_EQ(log.events().size(), 9u);
}

TEST_F(ChangeLogTest, PairsRenamesWithinABatch) {
  auto log = open();
  record(log, {state("a", 1, kA), state("c", 2, kA), state("e", 3, "")});
  auto events = record(log, {state("a", 4, "", true), state("c", 5, "", true), state("b", 6, kA),
                             state("e", 7, "", true), state("x", 8, "", false, "d2")});
  ASSERT_EQ(actions(events), "a:renamed c:deleted b:renamed e:deleted x:created ");
  EXPECT_EQ(events[0].to, "b");
  EXPECT_EQ(events[2].from, "a");
  EXPECT_FALSE(events[1].to);

  // Another device's creation is not the other half of this device's deletion.
  auto other = record(log, {state("b", 9, "", true), state("y", 10, kA, false, "d2")});
  EXPECT_EQ(actions(other), "b:deleted y:created ");
}

TEST_F(ChangeLogTest, ForgetsVersionsOlderThanItsWindow) {
  auto log = open({.per_file = 2, .per_folder = 100});
  record(log, {state("f", 5, kA), state("f", 6, kA)});
  EXPECT_TRUE(record(log, {state("f", 4, kB)}).empty()) << "older than every remembered version";
  EXPECT_EQ(actions(record(log, {state("f", 7, kB)})), "f:modified ");
  const auto& seen = log.index().seen.at("f");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].clock, 6u);
  EXPECT_EQ(seen[1].clock, 7u);
}

TEST_F(ChangeLogTest, CompactsPastItsLimits) {
  // per_folder 4: a compaction once more than 4 + 1 + 16 lines are believed written.
  auto log = open({.per_file = 2, .per_folder = 4});
  std::vector<manifest::FileState> states;
  for (uint64_t i = 1; i <= 22; ++i) states.push_back(state(i % 2 ? "odd" : fmt::format("p{}", i), i, kA));
  record(log, states);
  auto kept = log.events();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(log.index().lines, 4u);
  EXPECT_EQ(kept.back().clock, 22u) << "the newest survive";
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](auto& e) { return e.path == "odd"; }), 2);
}

TEST_F(ChangeLogTest, ReadsLinesLenientlyAndInOrder) {
  auto log = open();
  std::filesystem::create_directories(log.log_path().parent_path());
  std::ofstream(log.log_path()) <<
      R"({"path":"b","action":"created","device":"d","clock":2,"time_utc":5,"size":1,"source":"s","extra":1})"
      "\r\n"
      R"({"path":"a","action":"created","device":"d","clock":2,"time_utc":5,"size":1,"source":"s"})" "\n"
      R"({"path":"z","action":"created","device":"d","clock":1,"time_utc":5,"size":1,"source":"s"})" "\n"
      R"({"path":"n","action":"created","device":"d","clock":1,"time_utc":5,"size":1})" "\n"
      R"({"path":"n","action":"moved","device":"d","clock":1,"time_utc":5,"size":1,"source":"s"})" "\n"
      R"({"path":"n","action":"created","device":"d","clock":1,"time_utc":5,"size":1,"source":"s"} x)" "\n"
      R"({"path":"n","action":"created","device":"d","clock":1,"time_utc":5,"size":1,"source":"s","size":2})" "\n"
      R"({"path":"n","action":"created","dev)";
  auto events = log.events();
  ASSERT_EQ(actions(events), "z:created a:created b:created ");
  EXPECT_EQ(events[0].hash, "");
  EXPECT_FALSE(events[0].verified);
}

TEST_F(ChangeLogTest, NeverCompactsALogThatIsNotText) {
  auto log = open({.per_file = 1, .per_folder = 1});
  std::filesystem::create_directories(log.log_path().parent_path());
  std::ofstream(log.log_path(), std::ios::binary) << "\xff\xfe not text\n";
  std::vector<manifest::FileState> states;
  for (uint64_t i = 1; i <= 20; ++i) states.push_back(state(fmt::format("p{}", i), i, kA));
  record(log, states);
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(testing::read_file(log.log_path().string()).substr(0, 2), "\xff\xfe");
}

TEST_F(ChangeLogTest, KeepsItsIndexAcrossOpens) {
  {
    auto log = open();
    EXPECT_TRUE(log.save().ok());
    EXPECT_FALSE(std::filesystem::exists(log.state_path())) << "nothing recorded, nothing written";
    record(log, {state("f", 1, kA)});
    log.mark_backfilled();
    ASSERT_TRUE(log.save().ok());
    std::string text = testing::read_file(log.state_path().string());
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"seen\": {\n    \"f\": [\n      {\n        \"device\": \"d1\""), std::string::npos) << text;
  }
  auto again = open();
  EXPECT_TRUE(again.backfilled());
  EXPECT_EQ(again.index().lines, 1u);
  EXPECT_TRUE(record(again, {state("f", 1, kA)}).empty());

  std::ofstream(again.state_path()) << "{broken";
  EXPECT_TRUE(open().index().seen.empty()) << "a damaged index is an empty one";
  EXPECT_FALSE(ChangeLog::open(dir_.path(), "../../etc", {}).ok());
  EXPECT_FALSE(ChangeLog::open(dir_.path(), "0123456789ABCDEF0123456789ABCDEF", {}).ok());
}

}  // namespace
}  // namespace brimlo::changes
