#include "core/engine/clock.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/engine/file_lock.h"
#include "core/util.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kClockFields[] = {"lamport"};
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Error exhausted() { return Error("the logical clock of this vault is exhausted"); }

}  // namespace

json::Value Clock::to_json() const {
  json::Value v = json::Value::object();
  v["lamport"] = lamport;
  return v;
}

Result<Clock> Clock::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Clock", kClockFields));
  Clock c;
  BRIMLO_TRY(f.req("lamport", c.lamport));
  return c;
}

Status reserve_clock(const std::filesystem::path& home, ClockState& c) {
  std::error_code ec;
  std::filesystem::create_directories(home / "state", ec);
  if (ec) return Error::os(ec.value());
  // Held until this function returns, on every path.
  env::UniqueFd lock = BRIMLO_TRY(take_lock(home / kClockLockFile, {}));

  uint64_t base = c.next;
  // A damaged or missing file is rewritten from this engine's own value.
  auto recorded = util::read_json<Clock>(home / kClockFile);
  if (recorded.ok()) {
    base = std::max(recorded->lamport, c.next);
    c.next = base;
  }
  if (base > kMax - kClockBlock) return exhausted();
  BRIMLO_TRY(util::write_json(home / kClockFile, Clock{base + kClockBlock}));
  c.limit = base + kClockBlock;
  ++c.reservations;
  return {};
}

Result<uint64_t> tick(const std::filesystem::path& home, ClockState& c) {
  if (c.next >= c.limit) {
    BRIMLO_TRY(reserve_clock(home, c));
    if (c.next == kMax) return exhausted();
  }
  return ++c.next;
}

Status observe_clock(const std::filesystem::path& home, ClockState& c, uint64_t seen) {
  uint64_t reach = c.next > kMax - kClockMaxJump ? kMax : c.next + kClockMaxJump;
  if (seen <= c.next || seen > reach) return {};
  c.next = seen;
  if (seen >= c.limit) return reserve_clock(home, c);
  return {};
}

}  // namespace brimlo::engine
