// The minimum free space as the storage and folder commands take and show it:
// unset means the default of 5 %.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/freespace.h"

namespace brimlo::cli {

// Trimmed; "" or "default" (any letter case) is unset, anything else is
// `MinFree::parse`, whose refusal comes back unchanged.
Result<std::optional<MinFree>> min_free_arg(std::string_view text);

// The value in words; unset reads "5 % (the default)".
std::string min_free_text(const std::optional<MinFree>& value);

}  // namespace brimlo::cli
