#include "core/events.h"

#include <fmt/format.h>

#include "core/env/clock.h"

namespace brimlo::events {

std::string Event::sse() const {
  // Members in key order; compact JSON escapes line breaks, so the data line stays one line.
  json::Value v = json::Value::object();
  v["data"] = data;
  v["id"] = id;
  v["kind"] = name;
  v["utc"] = utc;
  std::string text = v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  return fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, name, text);
}

void Bus::publish(std::string name, json::Value data) {
  {
    std::lock_guard lock(mu_);
    Event e;
    e.id = next_id_++;
    e.name = std::move(name);
    e.data = std::move(data);
    e.utc = env::unix_now();
    ring_.push_back(std::move(e));
    while (ring_.size() > kCapacity) ring_.pop_front();
  }
  cv_.notify_all();
}

Newer Bus::since_locked(uint64_t last_seen) const {
  uint64_t last = next_id_ - 1;
  Newer out;
  if (last_seen > last) {
    out.gap = last;
    return out;
  }
  if (ring_.empty()) return out;
  if (last_seen + 1 < ring_.front().id) {
    out.gap = last;
    return out;
  }
  // Ids in the ring are consecutive, so the first newer event sits at a known offset.
  size_t skip = static_cast<size_t>(last_seen + 1 - ring_.front().id);
  out.events.assign(ring_.begin() + static_cast<std::ptrdiff_t>(skip), ring_.end());
  return out;
}

Newer Bus::since(uint64_t last_seen) const {
  std::lock_guard lock(mu_);
  return since_locked(last_seen);
}

Newer Bus::wait(uint64_t last_seen, std::chrono::nanoseconds limit) const {
  // A real wait on the condition variable, so real time: the injectable clock
  // cannot wake a sleeper.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  for (;;) {
    Newer out = since_locked(last_seen);
    if (out.gap || !out.events.empty()) return out;
    if (std::chrono::steady_clock::now() >= deadline) return out;
    cv_.wait_until(lock, deadline);
  }
}

uint64_t Bus::last_id() const {
  std::lock_guard lock(mu_);
  return next_id_ - 1;
}

Bus& bus() {
  // Never destroyed: publishers and readers may still run while the process exits.
  static Bus& b = *new Bus();
  return b;
}

}  // namespace brimlo::events
