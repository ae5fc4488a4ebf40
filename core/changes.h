// Changes in a folder and the bounds users put on the history they see.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace brimlo::changes {

// A time bound as typed: an age ("7d", "12h", "90m"), seconds since 1970, or a
// UTC date with an optional time ("2024-01-05T10:30"). `now` is the caller's clock.
Result<int64_t> parse_since(std::string_view text, int64_t now);

}  // namespace brimlo::changes
