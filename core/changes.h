// Changes in a folder and the bounds users put on the history they see.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::changes {

// How much history a folder's change log keeps after a compaction.
struct ChangeLimits {
  uint64_t per_file = 100;
  uint64_t per_folder = 20000;

  friend bool operator==(const ChangeLimits&, const ChangeLimits&) = default;
  json::Value to_json() const;
  // An object (absent keys take the defaults) or an array of up to two numbers.
  static Result<ChangeLimits> from_json(const json::Value& v);
};

// A time bound as typed: an age ("7d", "12h", "90m"), seconds since 1970, or a
// UTC date with an optional time ("2024-01-05T10:30"). `now` is the caller's clock.
Result<int64_t> parse_since(std::string_view text, int64_t now);

}  // namespace brimlo::changes
