#include "core/engine/health.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include "core/env/clock.h"
#include "core/env/files.h"
#include "core/json.h"
#include "core/logging/redact.h"
#include "core/storage_wrappers.h"
#include "tests/support/fault_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kStart = 1'800'000'000;

Error timed_out() { return Error::os(ETIMEDOUT, "list vault/"); }

class HealthTest : public ::testing::Test {
 protected:
  HealthTest() {
    std::filesystem::create_directories(home_.path() / "state");
    clock_.set_wall(env::WallTime(std::chrono::seconds(kStart)));
  }
  int64_t now() const { return env::unix_now(); }
  void advance_to(int64_t t) { clock_.advance(std::chrono::seconds(t - now())); }
  std::string file_text() const { return std::move(env::read_file(health_.path())).value(); }
  void write_file(std::string_view text) const { ASSERT_TRUE(util::write_atomic(health_.path(), text).ok()); }

  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};
  testing::TempDir home_;
  Health health_{home_.path()};
};

// One failure per sync run, each run starting when the rest is over.
TEST_F(HealthTest, BackOffDoublesToTenMinutes) {
  const std::vector<int64_t> rests{30, 60, 120, 240, 480, 600, 600};
  for (size_t run = 0; run < rests.size(); ++run) {
    health_.begin_run();
    ASSERT_FALSE(health_.dead("nas")) << "a storage whose rest is over is tried";
    const int64_t failed_at = now();
    ASSERT_TRUE(health_.failed("nas", timed_out()));
    ASSERT_TRUE(health_.failed("nas", timed_out())) << "a second failure in the run is not counted";
    const Rest r = health_.lock().file().down.at("nas");
    EXPECT_EQ(r.failures, run + 1);
    EXPECT_EQ(r.since_utc, kStart) << "the outage began at the first failure";
    EXPECT_EQ(r.last_failure_utc, failed_at);
    EXPECT_EQ(r.next_try_utc, failed_at + rests[run]);
    EXPECT_EQ(r.error, "list vault/: Connection timed out");
    health_.clear_dead();
    advance_to(r.next_try_utc + 7);
  }
}

TEST_F(HealthTest, SyncRunSkipsAStorageStillResting) {
  ASSERT_TRUE(health_.failed("nas", timed_out()));
  health_.clear_dead();
  const int64_t next = health_.lock().file().down.at("nas").next_try_utc;

  advance_to(next - 1);
  testing::CapturedLog log;
  health_.begin_run();
  EXPECT_EQ(health_.dead("nas"), "resting after: list vault/: Connection timed out");
  EXPECT_EQ(log.messages(log::Level::Debug),
            std::vector<std::string>{"storage skipped by this sync: resting after: list vault/: Connection timed out"});

  advance_to(next);
  health_.begin_run();
  EXPECT_FALSE(health_.dead("nas"));
}

TEST_F(HealthTest, FailuresSaturate) {
  write_file(R"({"down": {"nas": {"since_utc": 1, "last_failure_utc": 2, "next_try_utc": 3,
                                  "failures": 4294967295, "error": "old"}}})");
  ASSERT_TRUE(health_.failed("nas", timed_out()));
  const Rest r = health_.lock().file().down.at("nas");
  EXPECT_EQ(r.failures, 4294967295u);
  EXPECT_EQ(r.since_utc, 1);
  EXPECT_EQ(r.next_try_utc, kStart + 600);
}

TEST_F(HealthTest, FileFormat) {
  write_file(R"({"later": true, "written": {"15:aa::": 4}, "ids": {"nas": "id1"}})");
  ASSERT_TRUE(health_.failed("nas", timed_out()));
  const std::vector<std::string> queued{"vault/b", "vault/a"};
  health_.queue_heal("nas", queued);
  EXPECT_EQ(file_text(), fmt::format(R"({{
  "down": {{
    "nas": {{
      "since_utc": {0},
      "last_failure_utc": {0},
      "next_try_utc": {1},
      "failures": 1,
      "error": "list vault/: Connection timed out"
    }}
  }},
  "ids": {{
    "nas": "id1"
  }},
  "heal": {{
    "nas": [
      "vault/a",
      "vault/b"
    ]
  }},
  "written": {{
    "15:aa::": 4
  }}
}})",
                                     kStart, kStart + 30));
}

// Whatever cannot be read counts as an empty file, without a word.
TEST_F(HealthTest, UnreadableFileReadsAsEmpty) {
  for (std::string_view text : {
           R"({"down": {"nas": {"since_utc": 1, "last_failure_utc": 2, "next_try_utc": 3, "error": ""}},
               "heal": {"nas": ["x"]}})",
           "not json",
           "[]",
       }) {
    SCOPED_TRACE(text);
    write_file(text);
    Health h(home_.path());
    EXPECT_EQ(h.lock().file(), HealthFile{});
  }
}

TEST_F(HealthTest, HealQueueKeepsTheLargestNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 10'000; ++i) names.push_back(fmt::format("vault/m{:05}", i));
  health_.queue_heal("nas", names);
  const std::vector<std::string> smaller{"vault/a"}, larger{"vault/z"};
  health_.queue_heal("nas", smaller);  // the new name is the smallest: it goes
  auto queue = health_.lock().file().heal.at("nas");
  EXPECT_EQ(queue.size(), 10'000u);
  EXPECT_FALSE(queue.contains("vault/a"));
  health_.queue_heal("nas", larger);
  queue = health_.lock().file().heal.at("nas");
  EXPECT_EQ(queue.size(), 10'000u);
  EXPECT_FALSE(queue.contains("vault/m00000"));
  EXPECT_TRUE(queue.contains("vault/z"));
}

TEST_F(HealthTest, HealedRemovesNamesAndEmptyQueues) {
  const std::vector<std::string> queued{"a", "b"};
  health_.queue_heal("nas", queued);
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(health_.path().c_str(), &st), 0);
    return st.st_ino;
  };
  const auto first = inode();
  health_.healed("nas", {});
  EXPECT_EQ(inode(), first) << "nothing to remove: no save";
  health_.healed("nas", {"c"});
  EXPECT_NE(inode(), first) << "names that were not queued still save the file";
  health_.healed("nas", {"a"});
  EXPECT_EQ(load_health_file(health_.path()).heal.at("nas"), (std::set<std::string>{"b"}));
  health_.healed("nas", {"b"});
  EXPECT_TRUE(load_health_file(health_.path()).heal.empty());
}

TEST_F(HealthTest, ReportAndRetryNow) {
  const std::vector<std::string> configured{"s3", "nas", "usb"};
  ASSERT_TRUE(health_.failed("nas", timed_out()));
  ASSERT_TRUE(health_.failed("gone", timed_out()));  // no longer configured: no row
  const std::vector<std::string> queued{"a", "b"};
  health_.queue_heal("nas", queued);
  health_.queue_heal("usb", queued);  // a queue alone gives no row

  auto rows = health_.report(configured);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::compact(rows[0].to_json()),
            fmt::format(R"({{"storage":"nas","down_now":true,"since_utc":{0},"last_failure_utc":{0},)"
                        R"("next_try_utc":{1},"failures":1,"error":"list vault/: Connection timed out",)"
                        R"("pending_writes":2}})",
                        kStart, kStart + 30));

  health_.retry_now();
  EXPECT_TRUE(health_.report(configured).empty());
  EXPECT_EQ(load_health_file(health_.path()).heal.size(), 2u) << "heal queues stay";
  ASSERT_TRUE(health_.failed("s3", storage::network_unavailable("s3", "http 503")));
  rows = health_.report(configured);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].storage, "s3");
}

TEST_F(HealthTest, StorageDownMessages) {
  EXPECT_EQ((StorageDown{"nas", "why"}).message(), "storage nas is unreachable (why); skipped until it answers again");
  EXPECT_EQ((StorageDown{"", "why"}).message(), "storage unreachable: why");
  Error e = StorageDown{"nas", "why"}.error();
  e.context("list vault/");
  EXPECT_TRUE(storage::is_network_error(e));
  ASSERT_NE(StorageDown::find(e), nullptr);
  EXPECT_EQ(StorageDown::find(e)->reason, "why");
}

TEST_F(HealthTest, ErrorTextsAreRedactedBeforeTheyAreKept) {
  logging::redact::register_secret("hunter2-long-secret");
  ASSERT_TRUE(health_.failed("s3", storage::network_unavailable("s3", "timed out with key hunter2-long-secret")));
  logging::redact::clear_for_tests();
  EXPECT_EQ(file_text().find("hunter2"), std::string::npos);
  EXPECT_NE(health_.dead("s3")->find("[redacted]"), std::string::npos);
}

// Two processes of one device keep their own copies: saving merges, so neither
// loses what the other recorded.
TEST_F(HealthTest, SavesMergeWithOtherProcesses) {
  Health other(home_.path());
  const std::vector<std::string> a{"a"}, b{"b"}, c{"c"};
  health_.queue_heal("nas", a);
  other.queue_heal("nas", b);  // loaded before "a" was saved
  {
    auto l = other.lock();
    l.file().written["k"] = 9;
    l.save();
  }
  {
    auto l = health_.lock();
    l.file().written["k"] = 5;
    l.save();
  }
  ASSERT_TRUE(health_.failed("nas", timed_out()));
  other.healed("nas", {"a"});
  ASSERT_TRUE(other.failed("usb", timed_out()));
  health_.queue_heal("nas", c);

  const HealthFile f = load_health_file(health_.path());
  EXPECT_EQ(f.heal.at("nas"), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(f.written.at("k"), 9u);
  EXPECT_TRUE(f.down.contains("nas"));
  EXPECT_TRUE(f.down.contains("usb"));

  health_.succeeded("nas");
  EXPECT_FALSE(load_health_file(health_.path()).down.contains("nas")) << "an outage ended here stays ended";
}

TEST_F(HealthTest, SaveWithoutStateDirectoryWritesNothing) {
  testing::TempDir bare;
  Health h(bare.path());
  ASSERT_TRUE(h.failed("nas", timed_out()));
  EXPECT_TRUE(h.dead("nas"));
  EXPECT_EQ(testing::names_in(bare.path()), std::vector<std::string>{});
}

TEST_F(HealthTest, FailedSaveKeepsTheStateForTheNextSave) {
  {
    testing::FaultFiles files;
    files.rename_error = EIO;
    testing::CapturedLog log;
    ASSERT_TRUE(health_.failed("nas", timed_out()));
    EXPECT_EQ(log.messages(log::Level::Debug).size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(health_.path()));
  EXPECT_TRUE(health_.lock().file().down.contains("nas"));
  const std::vector<std::string> queued{"a"};
  health_.queue_heal("usb", queued);
  const HealthFile f = load_health_file(health_.path());
  EXPECT_TRUE(f.down.contains("nas"));
  EXPECT_TRUE(f.heal.contains("usb"));
}

TEST_F(HealthTest, RoundsDoNotNestAndKeepTheFirstPull) {
  health_.keep_pull({Id::from_text_unchecked("aa")});
  EXPECT_FALSE(health_.kept_pull()) << "no round open";
  ASSERT_TRUE(health_.begin_round());
  EXPECT_FALSE(health_.begin_round());
  EXPECT_FALSE(health_.kept_pull());
  health_.keep_pull({Id::from_text_unchecked("bb")});
  health_.keep_pull({Id::from_text_unchecked("cc")});
  EXPECT_EQ(health_.kept_pull(), std::vector<Id>{Id::from_text_unchecked("bb")});
  health_.end_round();
  EXPECT_FALSE(health_.kept_pull());
  EXPECT_TRUE(health_.begin_round());
}

}  // namespace
}  // namespace brimlo::engine
