// What the user's other devices are doing, polled only while somebody watches.
//
// The service runs one poller thread; the activity view calls `watch` and reads
// `report`. Each known peer (or each one of the allowed set, when one is given)
// is asked for "/p2p/activity" at most once every 2.5 seconds, and only within
// 15 seconds of the last `watch`. A failed request changes the peer's status
// but keeps its last good answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/activity/report.h"
#include "core/env/clock.h"
#include "core/ids.h"
#include "core/p2p/peers.h"

namespace brimlo::activity {

class PeerCache {
 public:
  // The process's cache, made on first use.
  static std::shared_ptr<PeerCache> global();

  // Starts the detached thread "activity": a pass, then 500 ms of sleep, until
  // `stop` is raised.
  static void spawn_poller(std::shared_ptr<PeerCache> cache, std::shared_ptr<std::atomic<bool>> stop);

  // Keeps polling for 15 seconds from now.
  void watch();
  // Installs the peer set (none when the peer side stops) and the devices that
  // may be asked (none: every known peer).
  void set_peers(std::shared_ptr<const p2p::Peers> peers, std::optional<std::set<Id>> allowed);
  // One pass; returns the number of peers asked.
  size_t poll();
  // One entry per peer heard of, in device id order.
  std::vector<PeerActivity> report() const;

 private:
  struct Heard {
    std::string name;
    std::optional<DeviceActivity> last_good;
    std::optional<env::MonoTime> asked;
    std::optional<env::MonoTime> answered;
    std::string status = "pending";
  };
  void ask_one(const p2p::Peers& peers, const Id& device);

  std::mutex allowed_mu_;
  std::optional<std::set<Id>> allowed_;
  std::atomic<uint64_t> watched_ms_{UINT64_MAX};  // UINT64_MAX: never watched
  std::mutex peers_mu_;
  std::shared_ptr<const p2p::Peers> peers_;
  mutable std::mutex heard_mu_;
  std::map<Id, Heard> heard_;
};

}  // namespace brimlo::activity
