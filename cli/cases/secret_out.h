// Writing text that holds a secret (a vault key, recovery words) without
// leaving copies of it in memory that nobody wipes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/secret.h"

namespace brimlo::cli::cases {

// Standard output, unbuffered by any formatter of ours.
void write_out(std::string_view text);

// A line built in place: its room is reserved up front (append no more than
// that, or a grown copy escapes the wipe) and wiped when the line is dropped.
class WipedLine {
 public:
  explicit WipedLine(size_t capacity) { s_.reserve(capacity); }
  WipedLine(const WipedLine&) = delete;
  WipedLine& operator=(const WipedLine&) = delete;
  ~WipedLine() { secure_wipe(s_.data(), s_.capacity()); }
  std::string& text() { return s_; }

 private:
  std::string s_;
};

}  // namespace brimlo::cli::cases
