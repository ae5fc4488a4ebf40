// Share request codes: how a person who is to receive a shared folder hands
// their public keys, and optionally a name, to the folder's owner.
//
// A code is "bsr1.", the public signing key in hex, ".", the encapsulation key
// in hex and, when there is a name, "." and the name (which may hold dots).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/kem.h"

namespace brimlo::vault {

// A parsed code.
struct RequestCode {
  std::vector<uint8_t> verifying_key;  // as the code carries it: 1984 bytes (hybrid) or 32 (legacy)
  kem::EncapsKey encaps_key;
  std::string name;  // trimmed; empty when the code has none
};

struct ShareRequest {
  // Reads a code, or a brimlo:// link that carries one.
  static Result<RequestCode> parse(std::string_view text);
  // The code of the keys' byte forms and a name (already trimmed).
  static std::string code_of(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key,
                             std::string_view name);
};

}  // namespace brimlo::vault
