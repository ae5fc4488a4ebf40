// The logical clock of a device directory. Engines of several processes share
// it: each reserves a block of values under the lock on `state/clock.lock`,
// records the block's end in `clock.json`, and hands values out of its block
// without locking. Values seen in other devices' data move it forward.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::engine {

inline constexpr std::string_view kClockFile = "clock.json";
inline constexpr std::string_view kClockLockFile = "state/clock.lock";
inline constexpr uint64_t kClockBlock = 1000;
// A value further ahead than this is taken for garbage.
inline constexpr uint64_t kClockMaxJump = uint64_t{1} << 40;

// `clock.json`: the end of the last block reserved on this device.
struct Clock {
  uint64_t lamport = 0;

  json::Value to_json() const;
  static Result<Clock> from_json(const json::Value& v);
};

// One engine's share of the clock.
struct ClockState {
  uint64_t next = 0;          // the last value handed out or observed
  uint64_t limit = 0;         // the end of this engine's block
  uint64_t reservations = 0;  // blocks this engine reserved

  // Both ends start at the recorded end, so the first value comes from a fresh block.
  static ClockState starting_at(uint64_t lamport) { return {lamport, lamport, 0}; }
};

// Reserves the next block above both the recorded end and `c.next`.
Status reserve_clock(const std::filesystem::path& home, ClockState& c);
// The next value, reserving a block when this one is used up.
Result<uint64_t> tick(const std::filesystem::path& home, ClockState& c);
// Moves the clock up to a value seen elsewhere (ignored when far ahead).
Status observe_clock(const std::filesystem::path& home, ClockState& c, uint64_t seen);

}  // namespace brimlo::engine
