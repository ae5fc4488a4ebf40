#include "core/activity/peer_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

namespace brimlo::activity {
namespace {

using namespace std::chrono_literals;

Id dev(char c) { return *Id::from_hex(std::string(32, c)); }

std::string activity_of(const Id& device, std::string_view name) {
  return json::compact(report(device.str(), std::string(name), {}).to_json());
}

// A peer set whose answers the test sets; counts the requests.
class FakePeers : public p2p::Peers {
 public:
  std::vector<p2p::PeerInfo> list;
  std::map<Id, std::optional<p2p::Answer>> answers;  // absent: unreachable

  std::vector<p2p::PeerInfo> peers() const override { return list; }
  std::optional<p2p::Answer> ask(const Id& device, std::string_view path) const override {
    std::unique_lock lock(mu_);
    asked_[device]++;
    EXPECT_EQ(path, "/p2p/activity");
    cv_.wait(lock, [&] { return !hold_; });
    auto it = answers.find(device);
    return it == answers.end() ? std::nullopt : it->second;
  }
  int asked(const Id& d) const {
    std::lock_guard lock(mu_);
    auto it = asked_.find(d);
    return it == asked_.end() ? 0 : it->second;
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mu_);
      hold_ = on;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<Id, int> asked_;
  bool hold_ = false;
};

class PeerPoller : public ::testing::Test {
 protected:
  bool base_fixed_ = (base(), true);
  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};
  std::shared_ptr<FakePeers> fake_ = std::make_shared<FakePeers>();
  PeerCache cache_;

  std::map<std::string, PeerActivity> by_device() const {
    std::map<std::string, PeerActivity> out;
    for (auto& p : cache_.report()) out.emplace(p.device, p);
    return out;
  }
};

TEST_F(PeerPoller, PollsOnlyWithinFifteenSecondsOfAWatch) {
  fake_->list = {{dev('a'), "A"}};
  cache_.set_peers(fake_, std::nullopt);
  EXPECT_EQ(cache_.poll(), 0u);
  EXPECT_TRUE(cache_.report().empty());

  cache_.watch();
  EXPECT_TRUE(cache_.report().empty());  // records come from passes only
  clock_.advance(15000ms);
  EXPECT_EQ(cache_.poll(), 1u);
  clock_.advance(2500ms);
  cache_.watch();
  clock_.advance(15001ms);
  EXPECT_EQ(cache_.poll(), 0u);
  EXPECT_EQ(fake_->asked(dev('a')), 1);

  cache_.watch();
  cache_.set_peers(nullptr, std::nullopt);
  EXPECT_EQ(cache_.poll(), 0u);
}

TEST_F(PeerPoller, AsksEachPeerAtMostOnceEvery2500ms) {
  fake_->list = {{dev('a'), "A"}, {dev('b'), "B"}};
  fake_->answers[dev('a')] = p2p::Answer{200, activity_of(dev('a'), "")};
  cache_.set_peers(fake_, std::nullopt);
  cache_.watch();
  EXPECT_EQ(cache_.poll(), 2u);
  clock_.advance(2499ms);
  EXPECT_EQ(cache_.poll(), 0u);
  clock_.advance(1ms);
  EXPECT_EQ(cache_.poll(), 2u);
  EXPECT_EQ(fake_->asked(dev('a')), 2);
  EXPECT_EQ(fake_->asked(dev('b')), 2);
}

TEST_F(PeerPoller, StatusesFollowTheAnswers) {
  const Id ok = dev('1'), missing = dev('2'), refused = dev('3'), gone = dev('4'), other = dev('5'),
           junk = dev('6'), error = dev('7'), trailing = dev('8');
  fake_->list = {{ok, "one"}, {missing, ""}, {refused, ""}, {gone, ""}, {other, ""}, {junk, ""},
                 {error, ""}, {trailing, ""}};
  fake_->answers[ok] = p2p::Answer{200, activity_of(ok, "Desk")};
  fake_->answers[missing] = p2p::Answer{404, "not found"};
  fake_->answers[refused] = p2p::Answer{403, "not shared with this device"};
  fake_->answers[other] = p2p::Answer{200, activity_of(dev('9'), "")};
  fake_->answers[junk] = p2p::Answer{200, "{"};
  fake_->answers[error] = p2p::Answer{500, ""};
  fake_->answers[trailing] = p2p::Answer{200, activity_of(trailing, "") + " x"};
  cache_.set_peers(fake_, std::nullopt);
  cache_.watch();
  cache_.poll();
  auto r = by_device();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[ok.str()].status, "ok");
  EXPECT_EQ(r[ok.str()].name, "Desk");  // the answer's name wins
  ASSERT_TRUE(r[ok.str()].activity);
  EXPECT_EQ(r[ok.str()].activity->device, ok.str());
  EXPECT_EQ(r[ok.str()].age_secs, 0u);
  EXPECT_FALSE(r[ok.str()].stale);
  EXPECT_EQ(r[missing.str()].status, "unsupported");
  EXPECT_EQ(r[refused.str()].status, "refused");
  EXPECT_EQ(r[gone.str()].status, "unreachable");
  EXPECT_EQ(r[other.str()].status, "unsupported");
  EXPECT_EQ(r[junk.str()].status, "unsupported");
  EXPECT_EQ(r[error.str()].status, "unreachable");
  EXPECT_EQ(r[trailing.str()].status, "unsupported");
  EXPECT_FALSE(r[gone.str()].activity);
  EXPECT_FALSE(r[gone.str()].age_secs);

  // The report is in device id order.
  std::vector<std::string> order;
  for (auto& p : cache_.report()) order.push_back(p.device);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(PeerPoller, FailureKeepsTheLastGoodAnswer) {
  const Id a = dev('a');
  fake_->list = {{a, "A"}};
  fake_->answers[a] = p2p::Answer{200, activity_of(a, "")};
  cache_.set_peers(fake_, std::nullopt);
  cache_.watch();
  cache_.poll();
  fake_->answers.erase(a);  // now unreachable
  clock_.advance(3000ms);
  cache_.watch();
  cache_.poll();
  auto p = cache_.report().at(0);
  EXPECT_EQ(p.status, "unreachable");
  ASSERT_TRUE(p.activity);
  EXPECT_EQ(p.name, "A");  // an answer without a name keeps the list's
  EXPECT_EQ(p.age_secs, 3u);
  EXPECT_FALSE(p.stale);
  clock_.advance(7000ms);
  EXPECT_FALSE(cache_.report().at(0).stale);  // exactly 10 s
  clock_.advance(1ms);
  p = cache_.report().at(0);
  EXPECT_TRUE(p.stale);
  EXPECT_EQ(p.age_secs, 10u);
  ASSERT_TRUE(p.activity);

  fake_->answers[a] = p2p::Answer{403, ""};
  cache_.watch();
  cache_.poll();
  EXPECT_EQ(cache_.report().at(0).status, "refused");
  EXPECT_TRUE(cache_.report().at(0).activity);
}

TEST_F(PeerPoller, PeerSetAndAllowedSetPruneRecords) {
  const Id a = dev('a'), b = dev('b'), c = dev('c');
  fake_->list = {{a, "A"}, {b, "B"}, {c, "C"}};
  cache_.set_peers(fake_, std::nullopt);
  cache_.watch();
  cache_.poll();
  EXPECT_EQ(cache_.report().size(), 3u);

  // b left the peer set; c is not allowed; a's name in the list is now empty.
  auto next = std::make_shared<FakePeers>();
  next->list = {{a, ""}, {c, "C"}};
  cache_.set_peers(next, std::set<Id>{a});
  clock_.advance(2500ms);
  cache_.poll();
  auto r = cache_.report();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].device, a.str());
  EXPECT_EQ(r[0].name, "A");
  EXPECT_EQ(next->asked(c), 0);
  EXPECT_EQ(next->asked(a), 1);

  cache_.set_peers(next, std::set<Id>{});
  cache_.poll();
  EXPECT_TRUE(cache_.report().empty());
}

TEST_F(PeerPoller, PendingUntilTheAnswerComes) {
  const Id a = dev('a');
  fake_->list = {{a, "A"}};
  fake_->answers[a] = p2p::Answer{200, activity_of(a, "")};
  cache_.set_peers(fake_, std::nullopt);
  cache_.watch();
  fake_->hold(true);
  std::thread pass([&] { cache_.poll(); });
  while (fake_->asked(a) == 0) std::this_thread::yield();
  auto r = cache_.report();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, "pending");
  EXPECT_FALSE(r[0].activity);
  fake_->hold(false);
  pass.join();
  EXPECT_EQ(cache_.report().at(0).status, "ok");
}

TEST(PeerPollerThread, PollsUntilStopped) {
  auto fake = std::make_shared<FakePeers>();
  fake->list = {{dev('a'), "A"}};
  auto cache = std::make_shared<PeerCache>();
  cache->set_peers(fake, std::nullopt);
  cache->watch();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  PeerCache::spawn_poller(cache, stop);
  auto answered = [&] {
    auto r = cache->report();
    return !r.empty() && r[0].status != "pending";
  };
  for (int i = 0; i < 1000 && !answered(); ++i) std::this_thread::sleep_for(10ms);
  stop->store(true);
  EXPECT_EQ(fake->asked(dev('a')), 1);
  EXPECT_EQ(cache->report().at(0).status, "unreachable");
}

}  // namespace
}  // namespace brimlo::activity
