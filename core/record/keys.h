// The keys that seal and open record parts, served by their owners (the
// membership key ring, the ledger's key, holders that give none).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/kinds.h"

namespace brimlo::record {

inline constexpr size_t kKemCiphertextBytes = 1120;

// A device's KEM public key, as far as sealing needs it.
class KemPublicKey {
 public:
  struct Encapsulated {
    std::vector<uint8_t> ciphertext;  // 1120 bytes
    crypto::SecretKey shared;
  };
  virtual ~KemPublicKey() = default;
  virtual Result<Encapsulated> encapsulate() const = 0;
};
using KemPublicPtr = std::shared_ptr<const KemPublicKey>;

class RecordKeys {
 public:
  virtual ~RecordKeys() = default;
  // The symmetric key the key id names, or none when it is not held.
  virtual std::optional<crypto::SecretKey> symmetric(const KeyId& key) const = 0;
  // That device's KEM public key, or null.
  virtual KemPublicPtr kem_public(const Id16& device) const = 0;
  // The shared key of a KEM ciphertext sealed to `device`: none when this
  // device does not hold that device's KEM secret key, an error when it does
  // but the ciphertext does not decapsulate.
  virtual Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16& device,
                                                                   std::span<const uint8_t> ciphertext) const = 0;
};

}  // namespace brimlo::record
