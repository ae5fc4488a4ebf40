// Rendezvous keys: what a pairing link carries of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlo::rendezvous::keys {

// The 16-byte rendezvous token from exactly 32 lower-case hex digits; nothing
// for any other text.
std::optional<std::array<uint8_t, 16>> parse_token(std::string_view text);

}  // namespace brimlo::rendezvous::keys
