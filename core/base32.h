// Base32 with the standard alphabet ("A" to "Z", then "2" to "7"), most
// significant bit first, written in upper case and without "=" padding.
// The reader is strict: upper-case alphabet only, no padding, no length that
// no byte string encodes to, and no set bits left over at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo::base32 {

std::string encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode(std::string_view text);
// True when every character is one of the 32 upper-case digits.
bool is_alphabet(std::string_view text);

}  // namespace brimlo::base32
