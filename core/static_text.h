// `StaticText`: a text fixed in the program, held by reference and never copied.
// It can only be made from a string literal or another constant, so a holder
// can never be left pointing at a freed buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlo {

class StaticText {
 public:
  constexpr StaticText() = default;
  template <size_t N>
  consteval StaticText(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit by design

  constexpr std::string_view view() const { return text_; }
  constexpr operator std::string_view() const { return text_; }  // NOLINT
  friend constexpr bool operator==(StaticText a, StaticText b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
};

}  // namespace brimlo
