#include "core/policy_place.h"

#include <limits>

#include "core/hex.h"
#include "core/numbers.h"

namespace brimlo::policy {

std::optional<std::pair<std::string, uint32_t>> parse_place_spec(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto count = numbers::parse_unsigned(hex::trim(text.substr(eq + 1)), std::numeric_limits<uint32_t>::max());
  if (!count.ok()) return std::nullopt;
  return std::pair{std::string(hex::trim(text.substr(0, eq))), static_cast<uint32_t>(*count)};
}

}  // namespace brimlo::policy
