// Automatic verification of stored blocks: the schedule the device keeps in
// `config.json` under "verify".
#pragma once

#include <cstdint>

#include "core/json.h"

namespace brimlo {

struct VerifySchedule {
  bool enabled = true;
  uint32_t interval_hours = 24;
  uint64_t max_bytes = 268'435'456;  // 256 MiB a run
  uint64_t max_blocks = 2000;
  uint32_t reverify_days = 30;

  friend bool operator==(const VerifySchedule&, const VerifySchedule&) = default;
  json::Value to_json() const;
  static Result<VerifySchedule> from_json(const json::Value& v);
};

}  // namespace brimlo
