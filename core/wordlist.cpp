#include "core/wordlist.h"

#include <cstdlib>

namespace brimlo::wordlist {
namespace detail {
extern const std::string_view kEnglishText;
}

std::string_view english_text() { return detail::kEnglishText; }

const std::array<std::string_view, kWords>& english() {
  static const std::array<std::string_view, kWords> words = [] {
    std::array<std::string_view, kWords> out{};
    std::string_view rest = detail::kEnglishText;
    size_t n = 0;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      if (end == std::string_view::npos || n == kWords) std::abort();  // a damaged build, not a runtime state
      out[n++] = rest.substr(0, end);
      rest.remove_prefix(end + 1);
    }
    if (n != kWords) std::abort();
    return out;
  }();
  return words;
}

}  // namespace brimlo::wordlist
