// The clocks: monotonic time for durations and ages, wall time for what people
// and other devices read. Code that measures time asks `env::clock()`, so a test
// can install a clock of its own (`ScopedClock`) and move time by hand instead
// of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace brimlo::env {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wall() const = 0;
  // Waits until the monotonic clock reaches `deadline`.
  virtual void sleep_until(MonoTime deadline) const;
};

// The clock in force: the system's, unless a test installed another.
const Clock& clock();

// Whole seconds since 1970-01-01 00:00:00 UTC of a wall time; 0 for an earlier time.
int64_t unix_secs(WallTime t);
// `unix_secs` of the clock in force.
inline int64_t unix_now() { return unix_secs(clock().wall()); }

// Installs `c` as the process's clock for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

// A clock that moves only when told; safe to read from any thread. It starts at
// the system's readings, so instants taken before it was installed stay in the past.
// A thread that sleeps on it wakes when `advance` reaches its deadline; the clock
// wakes every sleeper when it is destroyed.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;
  MonoTime now() const override { return MonoTime(std::chrono::nanoseconds(mono_.load())); }
  WallTime wall() const override {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(wall_.load())));
  }
  void sleep_until(MonoTime deadline) const override;
  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds d);
  // Blocks until some thread has begun a sleep on this clock since the last
  // `advance` (or since the clock was made): a test's way to know that a
  // background loop has finished its pass and waits again.
  void await_sleeper() const;
  // Sets the wall clock alone (a clock jump); the monotonic clock is unchanged.
  void set_wall(WallTime t) { wall_ = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count(); }

 private:
  std::atomic<int64_t> mono_;
  std::atomic<int64_t> wall_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable uint64_t sleeps_begun_ = 0;
  uint64_t sleeps_at_advance_ = 0;
  mutable int sleeping_ = 0;
  bool closing_ = false;
};

}  // namespace brimlo::env
