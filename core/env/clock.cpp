#include "core/env/clock.h"

#include <thread>

namespace brimlo::env {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
};

// Never destroyed: detached threads (the log flusher) may still read the clock
// while the process's static objects are being torn down.
const Clock* system_clock() {
  static const Clock* c = new SystemClock();
  return c;
}
std::atomic<const Clock*> g_clock{nullptr};  // none set: the system clock

}  // namespace

void Clock::sleep_until(MonoTime deadline) const { std::this_thread::sleep_until(deadline); }

const Clock& clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : *system_clock();
}

int64_t unix_secs(WallTime t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

ScopedClock::ScopedClock(const Clock& c) : previous_(g_clock.exchange(&c, std::memory_order_acq_rel)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

ManualClock::ManualClock()
    : mono_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count()),
      wall_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count()) {}

ManualClock::~ManualClock() {
  std::unique_lock lock(mu_);
  closing_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return sleeping_ == 0; });
}

void ManualClock::sleep_until(MonoTime deadline) const {
  std::unique_lock lock(mu_);
  ++sleeps_begun_;
  ++sleeping_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return closing_ || now() >= deadline; });
  --sleeping_;
  cv_.notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  mono_ += d.count();
  wall_ += d.count();
  sleeps_at_advance_ = sleeps_begun_;
  cv_.notify_all();
}

void ManualClock::await_sleeper() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleeps_begun_ > sleeps_at_advance_; });
}

}  // namespace brimlo::env
