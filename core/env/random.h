// The system random source. Failure is fatal: no key, nonce or identifier can
// be made without it.
#pragma once

#include <cstdint>
#include <span>

namespace brimlo::env {

// Fills `out` from the operating system, at most 256 bytes per request.
void fill_random(std::span<uint8_t> out);
uint64_t random_u64();

}  // namespace brimlo::env
