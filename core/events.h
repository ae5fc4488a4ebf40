// The event bus: numbered announcements that something happened, held in a
// ring of the latest 1024. Readers never subscribe; they keep the id of the
// last event they saw and ask for what is newer, at once (`since`) or waiting
// (`wait`). A reader that fell behind the ring, or holds an id this bus never
// issued (from before a restart), gets a gap marker with the last id instead
// of a partial list, and continues from there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo::events {

struct Event {
  uint64_t id = 0;
  std::string name;  // "sync.started", "config.changed", ...
  json::Value data;
  int64_t utc = 0;  // Unix seconds when published

  // The event as one Server-Sent Events frame.
  std::string sse() const;
};

// What a reader gets: the newer events, oldest first, or a gap marker.
struct Newer {
  std::optional<uint64_t> gap;  // the bus's last id, when the reader must resynchronise
  std::vector<Event> events;
};

class Bus {
 public:
  static constexpr size_t kCapacity = 1024;

  void publish(std::string name, json::Value data);
  Newer since(uint64_t last_seen) const;
  // Waits up to `limit` when nothing is newer; an empty list when it passes.
  Newer wait(uint64_t last_seen, std::chrono::nanoseconds limit) const;
  uint64_t last_id() const;

 private:
  Newer since_locked(uint64_t last_seen) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Event> ring_;  // oldest first
  uint64_t next_id_ = 1;
};

// The process's bus.
Bus& bus();

}  // namespace brimlo::events
