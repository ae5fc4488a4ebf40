// Hex text: lower-case, two digits per byte, high nibble first. Readers accept
// either case and report "Odd number of digits" or
// "Invalid character {} at position {}" exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimlo::hex {

std::string encode(std::span<const uint8_t> bytes);
// Decodes without trimming.
Result<std::vector<uint8_t>> decode(std::string_view text);
// A code point of the Unicode White_Space property.
bool is_white_space(char32_t c);
// Trims Unicode white space at both ends, as identifier and key readers do.
std::string_view trim(std::string_view text);
// Trims Unicode white space at the end only.
std::string_view trim_end(std::string_view text);

}  // namespace brimlo::hex
