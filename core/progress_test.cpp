#include "core/progress.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/env/clock.h"

namespace brimlo::progress {
namespace {

using namespace std::chrono_literals;

class Transfers : public ::testing::Test {
 protected:
  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};
};

TEST_F(Transfers, IdsCountUpWhateverTheKind) {
  Transfer a = Transfer::start("upload", "Docs", "a", 1);
  Transfer b = Transfer::start("download", "Docs", "b", 1);
  EXPECT_EQ(b.id(), a.id() + 1);
}

TEST_F(Transfers, SnapshotCounts) {
  struct Case {
    uint64_t total, done;
    uint32_t percent;
  };
  for (const Case& c : {Case{0, 0, 100}, Case{3, 1, 33}, Case{1000, 5000, 100}, Case{1000, 999, 99},
                        Case{UINT64_MAX, UINT64_MAX - 1, 99}}) {
    Transfer t = Transfer::start("download", "F", "p", c.total);
    t.advance(c.done);
    auto list = all();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].percent, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(list[0].done, c.done);
  }
  EXPECT_TRUE(all().empty());
}

TEST_F(Transfers, RateUsesTheFractionalElapsedTime) {
  Transfer t = Transfer::start("download", "Photos", "2024/a.jpg", 4000);
  t.advance(1000);
  EXPECT_EQ(all()[0].bytes_per_sec, 1000000u);  // no time passed: 1 ms at least
  clock_.advance(500ms);
  auto p = all()[0];
  EXPECT_EQ(p.elapsed_secs, 0u);
  EXPECT_EQ(p.bytes_per_sec, 2000u);
  EXPECT_EQ(json::compact(p.to_json()),
            R"({"kind":"download","folder":"Photos","path":"2024/a.jpg","done":1000,"total":4000,)"
            R"("percent":25,"bytes_per_sec":2000,"elapsed_secs":0})");
  clock_.advance(1500ms);
  EXPECT_EQ(all()[0].elapsed_secs, 2u);
  EXPECT_EQ(all()[0].bytes_per_sec, 500u);
}

TEST_F(Transfers, CurrentIsTheNewestDownload) {
  EXPECT_EQ(to_json(current()), json::Value(nullptr));
  {
    Transfer up = Transfer::start("upload", "Docs", "u", 1);
    EXPECT_FALSE(current());
  }
  Transfer first = Transfer::start("download", "Docs", "first", 1);
  std::optional<Transfer> second(Transfer::start("download", "Docs", "second", 1));
  Transfer up = Transfer::start("upload", "Docs", "u", 1);
  EXPECT_EQ(current()->path, "second");
  second.reset();
  EXPECT_EQ(current()->path, "first");
  auto list = all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "first");
  EXPECT_EQ(list[1].path, "u");
  EXPECT_EQ(to_json(list).size(), 2u);
}

TEST_F(Transfers, ManyThreads) {
  Transfer t = Transfer::start("upload", "Docs", "big", 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        t.advance(1);
        Transfer other = Transfer::start("download", "x", "y", 1);
        (void)all();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(all().at(0).done, 4000u);
}

}  // namespace
}  // namespace brimlo::progress
