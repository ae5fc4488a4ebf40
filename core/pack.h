// Packing of one chunk before sealing: stored as it is, or as one zstd frame
// when that saves more than 5 %.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace brimlo::pack {

inline constexpr uint8_t kStored = 0;
inline constexpr uint8_t kZstd = 1;
// The most a compressed chunk may decompress to.
inline constexpr uint64_t kMaxChunk = 16777216;

// Method byte then payload. Never fails; compression failures store the chunk.
std::vector<uint8_t> pack(std::span<const uint8_t> plaintext);
// Writes into `out`, reusing its capacity.
void pack_into(std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
Result<std::vector<uint8_t>> unpack(std::span<const uint8_t> payload, uint64_t expected_len);

}  // namespace brimlo::pack
