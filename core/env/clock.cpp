#include "core/env/clock.h"

namespace brimlo::env {
namespace {

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
};

const SystemClock kSystem;
std::atomic<const Clock*> g_clock{&kSystem};

}  // namespace

const Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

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

}  // namespace brimlo::env
