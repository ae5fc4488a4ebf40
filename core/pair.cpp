#include "core/pair.h"

namespace brimlo::pair {

Result<std::string> normalize(std::string_view code) {
  std::string digits;
  for (char c : code) {
    if (c == ' ' || c == '-' || c == '.') continue;
    if (c < '0' || c > '9' || digits.size() == 9) return Error("a pairing code has nine digits, like 123-456-789");
    digits.push_back(c);
  }
  if (digits.size() != 9) return Error("a pairing code has nine digits, like 123-456-789");
  return digits;
}

}  // namespace brimlo::pair
