#include "core/numbers.h"

namespace brimlo::numbers {

Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return Error("invalid digit found in string");
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > max / 10 || max - value * 10 < digit) return Error("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace brimlo::numbers
