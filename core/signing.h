// Signing identities: a hybrid key is an Ed25519 key and an ML-DSA-65 key used
// side by side ("ed25519+ml-dsa-65", 3373-byte signatures); a legacy key is
// Ed25519 alone ("ed25519", 64-byte signatures). Both parts sign exactly the
// caller's bytes: any domain separation belongs in the caller's message.
//
// Byte forms carry no header; the length tells the kind:
//   signing key    32 (legacy: Ed25519 seed) or 64 (then the ML-DSA-65 seed)
//   verifying key  32 (Ed25519 public key) or 1984 (then the ML-DSA-65 key)
//   signature      64 (Ed25519) or 3373 (Ed25519 then the 3309-byte ML-DSA-65 one)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/mldsa.h"
#include "core/secret.h"

namespace brimlo::crypto {

inline constexpr std::string_view kAlgEd25519 = "ed25519";
inline constexpr std::string_view kAlgHybrid = "ed25519+ml-dsa-65";
inline constexpr size_t kEd25519SignatureBytes = 64;
inline constexpr size_t kHybridSignatureBytes = kEd25519SignatureBytes + mldsa::kSignatureBytes;  // 3373
inline constexpr size_t kHybridVerifyingKeyBytes = 32 + mldsa::kPublicKeyBytes;                   // 1984

class VerifyingKey;

// A device's (or another signer's) secret signing key. Not copyable: threads
// that sign with one key share it (std::shared_ptr). The seeds are wiped when
// it is dropped.
class SigningKey {
 public:
  SigningKey(SigningKey&& o) noexcept;
  SigningKey& operator=(SigningKey&&) = delete;
  SigningKey(const SigningKey&) = delete;
  ~SigningKey();

  // A new hybrid key from the system random source.
  static SigningKey generate();
  // 32 bytes: a legacy key; 64 bytes: a hybrid key (runs ML-DSA-65 key generation).
  static Result<SigningKey> from_bytes(std::span<const uint8_t> bytes);
  // The bytes `from_bytes` reads.
  SecretBytes to_bytes() const;

  // 64 bytes (legacy) or 3373 bytes (hybrid); deterministic, reads no randomness.
  std::vector<uint8_t> sign(std::span<const uint8_t> message) const;
  // The Ed25519 part alone: a plain RFC 8032 signature, whatever the key.
  std::array<uint8_t, kEd25519SignatureBytes> sign_ed25519(std::span<const uint8_t> message) const;

  VerifyingKey verifying_key() const;
  // The name a caller stores beside a signature made by this key.
  std::string_view algorithm() const { return pq_ ? kAlgHybrid : kAlgEd25519; }
  bool has_ml_dsa() const { return pq_ != nullptr; }

 private:
  struct MlDsaPart;
  // `pq_seed`, when given, points at the 32-byte ML-DSA-65 seed.
  SigningKey(std::span<const uint8_t, 32> ed_seed, const uint8_t* pq_seed);

  std::array<uint8_t, 32> ed_seed_;
  std::array<uint8_t, 32> ed_public_;
  std::unique_ptr<MlDsaPart> pq_;
};

// A public verifying key: a plain value, cheap to copy (the prepared ML-DSA-65
// part is immutable and shared between copies).
class VerifyingKey {
 public:
  // 32 bytes: legacy; 1984 bytes: hybrid. The Ed25519 part must be a curve
  // point (small-order points included); any 1952 ML-DSA-65 bytes are a key.
  static Result<VerifyingKey> from_bytes(std::span<const uint8_t> bytes);
  std::vector<uint8_t> to_bytes() const;

  // Checks a signature made under `algorithm`; the error names the first
  // check that failed.
  Status verify(std::string_view algorithm, std::span<const uint8_t> message,
                std::span<const uint8_t> signature) const;
  // Checks a 64-byte Ed25519 signature against the Ed25519 part alone.
  Status verify_ed25519(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

  bool has_ml_dsa() const { return pq_.has_value(); }

 private:
  friend class SigningKey;
  VerifyingKey(const std::array<uint8_t, 32>& ed, std::optional<mldsa::PublicKey> pq)
      : ed_(ed), pq_(std::move(pq)) {}
  // Strict RFC 8032 verification: canonical S, R and A not of small order,
  // the cofactorless equation.
  Status verify_ed(std::span<const uint8_t, kEd25519SignatureBytes> signature,
                   std::span<const uint8_t> message) const;

  std::array<uint8_t, 32> ed_;
  std::optional<mldsa::PublicKey> pq_;
};

}  // namespace brimlo::crypto
