// The keys that seal and open record parts, served by their owners (the
// membership key ring, the ledger's key, holders that give none).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/kem.h"
#include "core/record/kinds.h"

namespace brimlo::record {

inline constexpr size_t kKemCiphertextBytes = kem::kCiphertextBytes;

class RecordKeys {
 public:
  virtual ~RecordKeys() = default;
  // The symmetric key the key id names, or none when it is not held.
  virtual std::optional<crypto::SecretKey> symmetric(const KeyId& key) const = 0;
  // That device's KEM public key, or none.
  virtual std::optional<kem::EncapsKey> kem_public(const Id16& device) const = 0;
  // The shared key of a KEM ciphertext sealed to `device`: none when this
  // device does not hold that device's KEM secret key, an error when it does
  // but the ciphertext does not decapsulate.
  virtual Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16& device,
                                                                   std::span<const uint8_t> ciphertext) const = 0;
};

}  // namespace brimlo::record
