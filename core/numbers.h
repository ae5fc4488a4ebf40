// Unsigned decimal numbers read from text that people type or links carry.
// One "+" may lead; nothing else but the digits 0 to 9 is accepted.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace brimlo::numbers {

// Fails with "cannot parse integer from empty string", "invalid digit found in
// string" or "number too large to fit in target type" (above `max`).
Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

}  // namespace brimlo::numbers
