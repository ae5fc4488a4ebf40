#include "core/activity.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/progress.h"

namespace brimlo::activity {
namespace {

using namespace std::chrono_literals;

// Moves time by hand. The activity base instant is fixed before the manual
// clock takes over, so it lies in the manual clock's past.
class Activity : public ::testing::Test {
 protected:
  bool base_fixed_ = (base(), true);
  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};

  void advance(std::chrono::milliseconds d) { clock_.advance(d); }
  static std::optional<TaskView> find(uint64_t id, std::chrono::nanoseconds min_age = 0s) {
    for (auto& v : tasks_older_than(min_age))
      if (v.id == id) return v;
    return std::nullopt;
  }
};

TEST_F(Activity, IdsCountUpAndShortTasksStayHidden) {
  Guard a = start("sync_scan", "Photos", 0, Unit::Items);
  Guard b = start("upload", "Photos", 10, Unit::Bytes);
  EXPECT_EQ(b.task().id(), a.task().id() + 1);

  advance(1000ms);
  auto listed = [&](uint64_t id) {
    for (auto& v : tasks())
      if (v.id == id) return true;
    return false;
  };
  EXPECT_FALSE(listed(a.task().id()));
  EXPECT_TRUE(find(a.task().id()).has_value());
  advance(1000ms);
  EXPECT_TRUE(listed(a.task().id()));

  uint64_t id = a.task().id();
  { Guard gone = std::move(a); }
  EXPECT_FALSE(find(id).has_value());
}

TEST_F(Activity, PercentRateAndEstimatedEnd) {
  int64_t utc0 = env::unix_now();
  Guard g = start("upload", "Docs", 10000, Unit::Bytes);
  Task& t = g.task();
  advance(600ms);
  t.add(1000);  // sampled: 600 ms since the start pair
  advance(200ms);
  t.add(2000);  // not sampled: 200 ms since the last sample
  advance(700ms);
  TaskView v = *find(t.id());
  // The oldest pair (0, 0): 3000 units in 1500 ms.
  EXPECT_EQ(v.rate, 2000u);
  EXPECT_EQ(v.percent, 30u);
  int64_t now_utc = env::unix_now();
  EXPECT_EQ(v.eta_utc, now_utc + 4);  // 7000 / 2000 leaves a remainder
  EXPECT_EQ(v.started_utc, utc0);
  EXPECT_EQ(v.updated_utc, now_utc);  // last add 700 ms ago
  EXPECT_EQ(v.done, 3000u);
  EXPECT_EQ(v.kind, "upload");
  EXPECT_EQ(v.subject, "Docs");
  EXPECT_EQ(v.unit, Unit::Bytes);
  EXPECT_EQ(v.phase, "");

  // With no further progress the rate falls and updated_utc stays behind.
  advance(1500ms);
  v = *find(t.id());
  EXPECT_EQ(v.rate, 1000u);  // 3000 units over 3000 ms
  EXPECT_EQ(v.updated_utc, env::unix_now() - 2);
}

TEST_F(Activity, FirstSecondShowsNoRate) {
  Guard g = start("download", "Docs", 0, Unit::Bytes);
  advance(999ms);
  g.task().add(5000);
  TaskView v = *find(g.task().id());
  EXPECT_EQ(v.rate, 0u);
  EXPECT_FALSE(v.percent);  // no total
  EXPECT_FALSE(v.eta_utc);
  EXPECT_EQ(v.done, 5000u);
  json::Value j = v.to_json();
  EXPECT_TRUE(j["percent"].is_null());
  EXPECT_TRUE(j["eta_utc"].is_null());
  EXPECT_FALSE(j.contains("detail"));
}

TEST_F(Activity, PercentCases) {
  struct Case {
    uint64_t done, total;
    std::optional<uint32_t> percent;
  };
  for (const Case& c : {Case{1, 3, 33}, Case{5, 4, 100}, Case{0, 0, std::nullopt},
                        Case{UINT64_MAX / 2, UINT64_MAX, 49}}) {
    Guard g = start("verify", "", c.total, Unit::Items);
    g.task().add(c.done);
    advance(1000ms);
    TaskView v = *find(g.task().id());
    EXPECT_EQ(v.percent, c.percent) << c.done << "/" << c.total;
    if (c.done >= c.total) {
      EXPECT_FALSE(v.eta_utc) << c.done << "/" << c.total;
    }
  }
}

TEST_F(Activity, SampleWindowKeepsTwentySeconds) {
  Guard g = start("scrub", "s3", 0, Unit::Bytes);
  Task& t = g.task();
  advance(500ms);
  t.add(100);  // pair (500, 100)
  advance(20000ms);
  t.add(100);  // pair (20500, 200): drops (0, 0), keeps (500, 100), exactly 20000 ms older
  advance(1000ms);
  // Oldest pair now (500, 100): 100 units over 21000 ms.
  EXPECT_EQ(find(t.id())->rate, 100u * 1000 / 21000);
  advance(500ms);
  t.add(300);  // (22000, 500): drops (500, 100), 21500 ms older
  advance(0ms);
  // Oldest pair (20500, 200): 300 units over 1500 ms.
  EXPECT_EQ(find(t.id())->rate, 200u);
}

TEST_F(Activity, StepRestartsTheCount) {
  Guard g = start("import", "Books", 0, Unit::Items);
  g.step("list", 0, Unit::Items);
  advance(1000ms);
  g.task().add(40);
  int64_t last_add_utc = env::unix_now();
  advance(3000ms);
  g.step("read", 200, Unit::Bytes);
  g.task().add(50);
  advance(500ms);
  // updated_utc follows the last add; a step does not count as progress.
  TaskView v = *find(g.task().id());
  EXPECT_EQ(v.phase, "read");
  EXPECT_EQ(v.unit, Unit::Bytes);
  EXPECT_EQ(v.done, 50u);
  EXPECT_EQ(v.total, 200u);
  EXPECT_EQ(v.percent, 25u);
  EXPECT_EQ(v.rate, 0u);  // the step's first second
  EXPECT_EQ(v.updated_utc, env::unix_now());  // the add after the step

  Guard h = start("disk_check", "d1", 0, Unit::Bytes);
  h.task().add(10);
  last_add_utc = env::unix_now();
  advance(5000ms);
  h.step("fill", 0, Unit::Bytes);
  v = *find(h.task().id());
  EXPECT_EQ(v.done, 0u);
  EXPECT_EQ(v.updated_utc, last_add_utc);
  h.set_phase("verify");
  EXPECT_EQ(find(h.task().id())->phase, "verify");
}

TEST_F(Activity, ProgressGoesToTheInnermostTaskOfTheThread) {
  advance_current(5);  // no task on this thread: nothing happens
  advance_bytes(5);
  Guard outer = start("fsck", "", 0, Unit::Items);
  {
    Guard inner = start("download", "Docs", 0, Unit::Bytes);
    advance_current(3);
    advance_bytes(4);
    EXPECT_EQ(find(inner.task().id())->done, 7u);
    EXPECT_EQ(find(outer.task().id())->done, 0u);
  }
  advance_current(2);
  advance_bytes(9);  // the outer task counts items
  EXPECT_EQ(find(outer.task().id())->done, 2u);

  // Another thread's progress never reaches this thread's tasks.
  std::thread([] { advance_current(100); }).join();
  EXPECT_EQ(find(outer.task().id())->done, 2u);
}

TEST_F(Activity, GuardDroppedOnAnotherThreadLeavesTheRegistry) {
  std::optional<Guard> g(start("forward", "Docs", 0, Unit::Bytes));
  uint64_t id = g->task().id();
  std::thread([&] { g.reset(); }).join();
  EXPECT_FALSE(find(id).has_value());
  // It stays on this thread's stack until the thread ends.
  Guard probe = start("verify", "", 0, Unit::Items);
  advance_current(1);
  EXPECT_EQ(find(probe.task().id())->done, 1u);
}

TEST_F(Activity, ConcurrentAddersCountEveryUnit) {
  Guard g = start("verify", "", 0, Unit::Items);
  Task& t = g.task();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 5000; ++k) {
        t.add(1);
        if (k % 500 == 0) advance(100ms);
      }
    });
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int k = 0; k < 200; ++k) (void)tasks();
  });
  std::thread starter([&] {
    while (!go) std::this_thread::yield();
    for (int k = 0; k < 200; ++k) {
      Guard other = start("sync_scan", "x", 0, Unit::Items);
      advance_current(1);
    }
  });
  go = true;
  for (auto& th : threads) th.join();
  reader.join();
  starter.join();
  EXPECT_EQ(find(t.id())->done, 40000u);
}

TEST_F(Activity, DetailNamesTheNewestMatchingTransfer) {
  Guard g = start("download", "Docs", 0, Unit::Bytes);
  EXPECT_FALSE(find(g.task().id())->detail);
  auto a = progress::Transfer::start("download", "Docs", "a/first.jpg", 10);
  auto b = progress::Transfer::start("download", "Docs", "a/b/second.jpg", 10);
  auto c = progress::Transfer::start("download", "docs", "third.jpg", 10);
  auto d = progress::Transfer::start("upload", "Docs", "fourth.jpg", 10);
  EXPECT_EQ(find(g.task().id())->detail, "second.jpg");

  Guard up = start("upload", "Docs", 0, Unit::Bytes);
  Guard other = start("restore", "docs", 0, Unit::Bytes);
  Guard scan = start("sync_scan", "Docs", 0, Unit::Items);
  EXPECT_EQ(find(up.task().id())->detail, "fourth.jpg");
  EXPECT_EQ(find(other.task().id())->detail, "third.jpg");
  EXPECT_FALSE(find(scan.task().id())->detail);

  // Transfers credit their bytes to the thread's innermost task, if it counts bytes.
  b.advance(300);
  EXPECT_EQ(find(scan.task().id())->done, 0u);
  { auto restore_guard = std::move(scan); }
  b.advance(300);
  EXPECT_EQ(find(other.task().id())->done, 300u);
}

TEST(ActivityDescribe, Phrases) {
  struct Case {
    std::string kind, phase, subject;
    std::optional<std::string> detail;
    std::string want;
  };
  const Case cases[] = {
      {"sync_scan", "", "Photos", {}, "looking for changes in folder «Photos»"},
      {"upload", "", "", {}, "uploading folder «»"},
      {"trash_purge", "drop", "Docs", {}, "trash purge «Docs»"},
      {"ledger_rebuild", "", "", {}, "ledger rebuild"},
      {"download", "", "Docs", "a.jpg", "fetching changes to folder «Docs» (a.jpg)"},
      {"download", "export", "Docs", {}, "decrypting a file of folder «Docs»"},
      {"fsck", "verify", "x", {}, "verifying every block of the vault"},
      {"fsck", "Verify", "x", {}, "checking the vault"},
      {"scrub", "cache", "s", {}, "checking the block cache for bit rot"},
      {"scrub", "", "nas", {}, "checking storage «nas» for bit rot"},
      {"restic", "repo_check", "", {}, "checking the restic repository"},
      {"mailbox", "deliver", "d", {}, "writing staged blocks to the disks and storages docked now"},
      {"disk_insert", "tidy", "d2", {}, "tidying disk «d2»"},
      {"strongroom_convert", "", "Vault", {}, "re-encrypting folder «Vault» for the Strongroom"},
      {"storage_removal", "delete", "old", {}, "deleting the data on storage «old»"},
  };
  for (const auto& c : cases) {
    TaskView v;
    v.kind = c.kind;
    v.phase = c.phase;
    v.subject = c.subject;
    v.detail = c.detail;
    EXPECT_EQ(describe(v), c.want) << c.kind << "/" << c.phase;
  }
}

TEST(ActivityJson, TaskViewRoundTripAndStrictReading) {
  TaskView v;
  v.id = 7;
  v.kind = "download";
  v.phase = "file";
  v.subject = "Docs";
  v.detail = "a.jpg";
  v.done = 5;
  v.total = 10;
  v.unit = Unit::Bytes;
  v.percent = 50;
  v.started_utc = 1700000000;
  v.updated_utc = 1700000005;
  v.rate = 1;
  v.eta_utc = 1700000010;
  EXPECT_EQ(json::compact(v.to_json()),
            R"({"id":7,"kind":"download","phase":"file","subject":"Docs","detail":"a.jpg","done":5,)"
            R"("total":10,"unit":"bytes","percent":50,"started_utc":1700000000,)"
            R"("updated_utc":1700000005,"rate":1,"eta_utc":1700000010})");
  EXPECT_EQ(*TaskView::from_json(v.to_json()), v);

  auto minimal = views_from_json(*json::parse(
      R"([{"updated_utc":2,"unit":"items","total":0,"done":1,"kind":"verify","id":3,"started_utc":1,"other":true}])"));
  ASSERT_TRUE(minimal.ok()) << minimal.error().full();
  EXPECT_EQ((*minimal)[0].phase, "");
  EXPECT_EQ((*minimal)[0].rate, 0u);
  EXPECT_FALSE((*minimal)[0].percent);
  EXPECT_EQ((*minimal)[0].unit, Unit::Items);

  const std::pair<std::string, std::string> bad[] = {
      {R"([{"id":1,"kind":"k","done":0,"total":0,"unit":"bytes","started_utc":0,"updated_utc":0},)"
       R"({"id":2,"kind":"k","done":0,"total":0,"unit":"bytes","started_utc":0}])",
       "missing field `updated_utc`"},
      {R"([{"id":1,"kind":"k","done":0,"total":0,"unit":"pages","started_utc":0,"updated_utc":0}])",
       "unknown variant `pages`, expected `bytes` or `items`"},
      {R"([{"id":-1,"kind":"k","done":0,"total":0,"unit":"bytes","started_utc":0,"updated_utc":0}])",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [text, msg] : bad) {
    auto r = views_from_json(*json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().full(), msg);
  }
}

TEST(ActivityTestDelay, ParsesUnsignedDecimalsOnly) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"250", 250}, {"+7", 7}, {"0", 0},     {"abc", 0},   {"-5", 0},
      {"", 0},      {"+", 0},  {" 5", 0},    {"5ms", 0},   {"99999999999999999999", 0},
      {nullptr, 0}, {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_test_delay(text), want) << (text ? text : "unset");
}

}  // namespace
}  // namespace brimlo::activity
