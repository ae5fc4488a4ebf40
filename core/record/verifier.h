// What acceptance needs of a writer's verifying key.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"

namespace brimlo::record {

// The algorithm name of the hybrid Ed25519 + ML-DSA-65 signature of record parts.
inline constexpr std::string_view kHybridAlgorithm = "ed25519+ml-dsa-65";

class RecordVerifier {
 public:
  virtual ~RecordVerifier() = default;
  // Whether the key has its ML-DSA-65 half; a legacy Ed25519-only key never
  // verifies a record part.
  virtual bool hybrid() const = 0;
  virtual Status verify(std::string_view algorithm, std::span<const uint8_t> message,
                        std::span<const uint8_t> signature) const = 0;
};
using VerifierPtr = std::shared_ptr<const RecordVerifier>;

}  // namespace brimlo::record
