// Standard base64 (RFC 4648 alphabet with "+" and "/"), always padded. The
// reader is strict: padding required and canonical, no stray bits, no white space.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimlo::base64 {

std::string encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace brimlo::base64
