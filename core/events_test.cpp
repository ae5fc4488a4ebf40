#include "core/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/env/clock.h"

namespace brimlo::events {
namespace {

using namespace std::chrono_literals;

std::vector<uint64_t> ids(const Newer& n) {
  std::vector<uint64_t> out;
  for (const auto& e : n.events) out.push_back(e.id);
  return out;
}

TEST(EventBus, EmptyBus) {
  Bus bus;
  EXPECT_EQ(bus.last_id(), 0u);
  Newer n = bus.since(0);
  EXPECT_FALSE(n.gap);
  EXPECT_TRUE(n.events.empty());
  n = bus.since(5);
  ASSERT_TRUE(n.gap);
  EXPECT_EQ(*n.gap, 0u);
}

TEST(EventBus, RingKeepsTheLatest1024AndReportsGaps) {
  Bus bus;
  for (int i = 1; i <= 1030; ++i) bus.publish("sync.started", json::Value{{"n", i}});
  EXPECT_EQ(bus.last_id(), 1030u);

  Newer behind = bus.since(5);  // event 6 was dropped
  ASSERT_TRUE(behind.gap);
  EXPECT_EQ(*behind.gap, 1030u);
  EXPECT_TRUE(behind.events.empty());

  Newer all = bus.since(6);
  ASSERT_FALSE(all.gap);
  ASSERT_EQ(all.events.size(), 1024u);
  std::vector<uint64_t> want;
  for (uint64_t i = 7; i <= 1030; ++i) want.push_back(i);
  EXPECT_EQ(ids(all), want);
  EXPECT_EQ(all.events.front().data["n"], 7);
  EXPECT_EQ(all.events.front().name, "sync.started");

  EXPECT_EQ(ids(bus.since(1028)), (std::vector<uint64_t>{1029, 1030}));
  Newer current = bus.since(1030);
  EXPECT_FALSE(current.gap);
  EXPECT_TRUE(current.events.empty());
  Newer future = bus.since(2000);  // an id from before a restart
  ASSERT_TRUE(future.gap);
  EXPECT_EQ(*future.gap, 1030u);
}

TEST(EventBus, WaitTimesOutEmpty) {
  Bus bus;
  auto t0 = std::chrono::steady_clock::now();
  Newer n = bus.wait(0, 500ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_FALSE(n.gap);
  EXPECT_TRUE(n.events.empty());
}

TEST(EventBus, WaitReturnsAtOnceWhenSomethingIsNewerOrAGap) {
  Bus bus;
  bus.publish("a", nullptr);
  EXPECT_EQ(ids(bus.wait(0, 60s)), std::vector<uint64_t>{1});
  EXPECT_EQ(*bus.wait(9, 60s).gap, 1u);
}

TEST(EventBus, WaitersWakeOnPublishWithTheirOwnEvents) {
  Bus bus;
  bus.publish("first", nullptr);
  bus.publish("second", nullptr);
  Newer got_a, got_b;
  auto t0 = std::chrono::steady_clock::now();
  std::thread a([&] { got_a = bus.wait(2, 60s); });
  std::thread b([&] { got_b = bus.wait(1, 60s); });
  // Reader b has something newer at once; a waits for the publish.
  b.join();
  std::this_thread::sleep_for(50ms);
  bus.publish("config.changed", json::Value{{"k", "v"}});
  a.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // woken, not timed out
  EXPECT_EQ(ids(got_b), std::vector<uint64_t>{2});
  ASSERT_EQ(ids(got_a), std::vector<uint64_t>{3});
  EXPECT_EQ(got_a.events[0].name, "config.changed");

  // Two waiters behind different ids, both woken by one publish.
  Newer w1, w2;
  std::thread t1([&] { w1 = bus.wait(3, 60s); });
  std::thread t2([&] { w2 = bus.wait(3, 60s); });
  std::this_thread::sleep_for(50ms);
  bus.publish("peers.changed", nullptr);
  t1.join();
  t2.join();
  EXPECT_EQ(ids(w1), std::vector<uint64_t>{4});
  EXPECT_EQ(ids(w2), std::vector<uint64_t>{4});
}

TEST(EventBus, ServerSentEventFrame) {
  env::ManualClock clock;
  clock.set_wall(env::WallTime(std::chrono::seconds(1700000000)));
  env::ScopedClock scoped(clock);
  Bus bus;
  json::Value data = json::Value::object();
  data["z"] = 1;
  data["text"] = "line one\nline two";
  bus.publish("files.new", data);
  Event e = bus.since(0).events.at(0);
  EXPECT_EQ(e.utc, 1700000000);
  std::string frame = e.sse();
  EXPECT_EQ(frame,
            "id: 1\nevent: files.new\n"
            "data: {\"data\":{\"z\":1,\"text\":\"line one\\nline two\"},\"id\":1,\"kind\":\"files.new\","
            "\"utc\":1700000000}\n\n");
  // Three lines and the empty line that ends the frame, however the data breaks lines.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 4);
}

TEST(EventBus, PublishersAndReadersOnManyThreads) {
  Bus bus;
  constexpr int kPublishers = 4, kEach = 600;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  std::atomic<int> problems{0};
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      uint64_t seen = 0;
      while (!done.load() || seen < bus.last_id()) {
        Newer n = bus.wait(seen, 20ms);
        if (n.gap) {
          seen = *n.gap;
          continue;
        }
        for (const auto& e : n.events) {
          if (e.id != seen + 1) problems++;
          seen = e.id;
        }
      }
    });
  }
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p)
    publishers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) bus.publish("transfers", i);
    });
  for (auto& t : publishers) t.join();
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(problems.load(), 0);
  EXPECT_EQ(bus.last_id(), uint64_t{kPublishers * kEach});
}

TEST(EventBus, ProcessBusIsOne) { EXPECT_EQ(&bus(), &bus()); }

}  // namespace
}  // namespace brimlo::events
