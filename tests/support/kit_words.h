// The 24 words of a recovery kit's grid: the six lines under `heading`, whose
// entries read "N. word".
#pragma once

#include <string>
#include <string_view>

namespace brimlo::testing {

inline std::string kit_words(const std::string& kit, std::string_view heading) {
  size_t at = kit.find(heading);
  if (at == std::string::npos) return "";
  at = kit.find('\n', at) + 1;
  std::string words;
  for (int row = 0; row < 6; ++row) {
    const size_t end = kit.find('\n', at);
    const std::string line = kit.substr(at, end - at);
    at = end + 1;
    for (size_t i = 0; (i = line.find(". ", i)) != std::string::npos;) {
      i += 2;
      const size_t stop = line.find(' ', i);
      words += (words.empty() ? "" : " ") + line.substr(i, stop == std::string::npos ? stop : stop - i);
    }
  }
  return words;
}

}  // namespace brimlo::testing
