// The scrub: the schedule the device keeps in `config.json` under "scrub".
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/json.h"

namespace brimlo {

struct ScrubSchedule {
  bool enabled = true;
  uint32_t interval_hours = 24;
  uint32_t scrub_days = 90;
  uint64_t max_local_bytes = 2'147'483'648;   // 2 GiB a run
  uint64_t max_remote_bytes = 1'073'741'824;  // 1 GiB a run
  std::set<std::string> cold;                 // storage names

  friend bool operator==(const ScrubSchedule&, const ScrubSchedule&) = default;
  // `cold` only when not empty.
  json::Value to_json() const;
  static Result<ScrubSchedule> from_json(const json::Value& v);
};

}  // namespace brimlo
