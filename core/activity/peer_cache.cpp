#include "core/activity/peer_cache.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace brimlo::activity {
namespace {

constexpr uint64_t kWatchWindowMs = 15000;
constexpr auto kAskSpacing = std::chrono::milliseconds(2500);
constexpr auto kStaleAfter = std::chrono::seconds(10);
constexpr auto kPassPause = std::chrono::milliseconds(500);

// Time since `then`; 0 when the clock reads earlier.
env::MonoTime::duration since(env::MonoTime now, env::MonoTime then) {
  return now > then ? now - then : env::MonoTime::duration::zero();
}

}  // namespace

std::shared_ptr<PeerCache> PeerCache::global() {
  static const std::shared_ptr<PeerCache> cache = std::make_shared<PeerCache>();
  return cache;
}

void PeerCache::spawn_poller(std::shared_ptr<PeerCache> cache, std::shared_ptr<std::atomic<bool>> stop) {
  try {
    std::thread([cache = std::move(cache), stop = std::move(stop)] {
      pthread_setname_np(pthread_self(), "activity");
      while (!stop->load()) {
        cache->poll();
        std::this_thread::sleep_for(kPassPause);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No poller: the view shows no other devices.
  }
}

void PeerCache::watch() { watched_ms_.store(ms_since_base()); }

void PeerCache::set_peers(std::shared_ptr<const p2p::Peers> peers, std::optional<std::set<Id>> allowed) {
  {
    std::lock_guard lock(peers_mu_);
    peers_ = std::move(peers);
  }
  std::lock_guard lock(allowed_mu_);
  allowed_ = std::move(allowed);
}

size_t PeerCache::poll() {
  uint64_t watched = watched_ms_.load();
  if (watched == UINT64_MAX) return 0;
  uint64_t now_ms = ms_since_base();
  if (now_ms > watched && now_ms - watched > kWatchWindowMs) return 0;

  std::shared_ptr<const p2p::Peers> peers;
  {
    std::lock_guard lock(peers_mu_);
    peers = peers_;
  }
  if (!peers) return 0;
  std::optional<std::set<Id>> allowed;
  {
    std::lock_guard lock(allowed_mu_);
    allowed = allowed_;
  }

  std::vector<p2p::PeerInfo> list = peers->peers();
  std::vector<Id> selected;
  {
    std::lock_guard lock(heard_mu_);
    std::erase_if(heard_, [&](const auto& entry) {
      if (allowed && !allowed->contains(entry.first)) return true;
      for (const auto& p : list)
        if (p.device == entry.first) return false;
      return true;
    });
    env::MonoTime now = env::clock().now();
    for (const auto& p : list) {
      if (allowed && !allowed->contains(p.device)) continue;
      Heard& h = heard_[p.device];  // a new record starts "pending"
      if (!p.name.empty()) h.name = p.name;
      if (h.asked && (now < *h.asked || now - *h.asked < kAskSpacing)) continue;
      h.asked = now;
      selected.push_back(p.device);
    }
  }

  // Every selected peer at once; the pass lasts as long as the slowest answer.
  std::vector<std::thread> threads;
  threads.reserve(selected.size());
  for (const Id& device : selected) {
    try {
      threads.emplace_back([this, &peers, &device] { ask_one(*peers, device); });
    } catch (const std::system_error&) {
      ask_one(*peers, device);  // no thread to spare: ask from the pass itself
    }
  }
  for (auto& t : threads) t.join();
  return selected.size();
}

void PeerCache::ask_one(const p2p::Peers& peers, const Id& device) {
  std::optional<p2p::Answer> answer = peers.ask(device, "/p2p/activity");
  std::optional<DeviceActivity> good;
  std::string status;
  if (!answer) {
    status = "unreachable";
  } else if (answer->status == 404) {
    status = "unsupported";
  } else if (answer->status == 403) {
    status = "refused";
  } else if (answer->status == 200) {
    status = "unsupported";
    if (auto v = json::parse(answer->body); v.ok()) {
      if (auto d = DeviceActivity::from_json(*v); d.ok() && d->device == device.str()) {
        good = std::move(d).value();
        status = "ok";
      }
    }
  } else {
    status = "unreachable";
  }

  std::lock_guard lock(heard_mu_);
  auto it = heard_.find(device);
  if (it == heard_.end()) return;  // the peer left while we asked
  Heard& h = it->second;
  h.status = std::move(status);
  if (good) {
    if (!good->name.empty()) h.name = good->name;
    h.last_good = std::move(good);
    h.answered = env::clock().now();
  }
}

std::vector<PeerActivity> PeerCache::report() const {
  env::MonoTime now = env::clock().now();
  std::lock_guard lock(heard_mu_);
  std::vector<PeerActivity> out;
  out.reserve(heard_.size());
  for (const auto& [device, h] : heard_) {
    PeerActivity p;
    p.device = device.str();
    p.name = h.name;
    p.status = h.status;
    p.activity = h.last_good;
    if (h.last_good && h.answered) {
      auto age = since(now, *h.answered);
      p.age_secs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
      p.stale = age > kStaleAfter;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace brimlo::activity
