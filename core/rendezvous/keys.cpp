#include "core/rendezvous/keys.h"

#include <algorithm>

#include "core/hex.h"

namespace brimlo::rendezvous::keys {

std::optional<std::array<uint8_t, 16>> parse_token(std::string_view text) {
  if (text.size() != 32 || std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::nullopt;
  auto bytes = hex::decode(text);
  if (!bytes.ok()) return std::nullopt;
  std::array<uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace brimlo::rendezvous::keys
