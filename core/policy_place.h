// The place clause of a durability policy as people type it: "cloud=2".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brimlo::policy {

// The place before the first "=" and an unsigned 32-bit count after it, both
// trimmed; none when the text is not of that form.
std::optional<std::pair<std::string, uint32_t>> parse_place_spec(std::string_view text);

}  // namespace brimlo::policy
