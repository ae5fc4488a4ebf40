// ML-DSA-65 (FIPS 204, final): key generation from a 32-byte seed, signing
// (pure with a context, internal, and from an external mu; deterministic or
// hedged through the caller's `rnd`) and verification.
//
// Keys are held prepared: the public matrix is expanded and tr is hashed once,
// when a key is made or decoded, so signing and verifying do no key expansion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::mldsa {

inline constexpr size_t kSeedBytes = 32;
inline constexpr size_t kPublicKeyBytes = 1952;
inline constexpr size_t kPrivateKeyBytes = 4032;
inline constexpr size_t kSignatureBytes = 3309;
inline constexpr size_t kMuBytes = 64;
inline constexpr size_t kTrBytes = 64;
inline constexpr size_t kRndBytes = 32;
inline constexpr size_t kMaxContextBytes = 255;

using Signature = std::array<uint8_t, kSignatureBytes>;
using Mu = std::array<uint8_t, kMuBytes>;
// The per-signature randomness; all zeros gives the deterministic variant.
using Rnd = std::array<uint8_t, kRndBytes>;

// A verifying key, prepared for verification. Immutable; copies share the
// prepared data.
class PublicKey {
 public:
  // pkDecode: every 1952-byte string is a key.
  static PublicKey decode(std::span<const uint8_t, kPublicKeyBytes> bytes);
  // As `decode`, refusing any other length.
  static Result<PublicKey> from_bytes(std::span<const uint8_t> bytes);
  // pkEncode of the decoded key.
  std::array<uint8_t, kPublicKeyBytes> encode() const;
  // H(pk, 64), as signing and verifying bind it into mu.
  const std::array<uint8_t, kTrBytes>& tr() const;

  struct Data;

 private:
  explicit PublicKey(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  friend struct Access;
  std::shared_ptr<const Data> d_;
};

// A signing key, prepared for signing (about 64 KiB on the heap, wiped when
// dropped). Not copyable.
class PrivateKey {
 public:
  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  ~PrivateKey();

  // skDecode of a 4032-byte key; any other length is refused.
  static Result<PrivateKey> decode(std::span<const uint8_t> bytes);
  // skEncode.
  SecretBytes encode() const;

  struct Data;

 private:
  explicit PrivateKey(std::unique_ptr<Data> d);
  friend struct Access;
  std::unique_ptr<Data> d_;
};

struct KeyPair {
  PrivateKey private_key;
  PublicKey public_key;
};

// ML-DSA.KeyGen_internal(xi).
KeyPair keygen(std::span<const uint8_t, kSeedBytes> xi);

// mu = H(tr || M', 64) for an internal message M'.
Mu mu_internal(const PublicKey& pk, std::span<const uint8_t> message);
// mu for the pure external interface: M' = 0 || |ctx| || ctx || M.
Result<Mu> mu_external(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> context);

// ML-DSA.Sign (pure): fails only for a context longer than 255 bytes.
Result<Signature> sign(const PrivateKey& sk, std::span<const uint8_t> message, std::span<const uint8_t> context,
                       const Rnd& rnd);
// ML-DSA.Sign_internal on M' as given.
Signature sign_internal(const PrivateKey& sk, std::span<const uint8_t> message, const Rnd& rnd);
// Sign_internal from step 7 on, with mu computed by the caller.
Signature sign_mu(const PrivateKey& sk, const Mu& mu, const Rnd& rnd);

// Verification. A signature that sigDecode refuses (wrong length, a hint out
// of order, a z coefficient not below gamma1 - beta) fails with
// "ml-dsa signature: invalid encoding"; a well-formed one whose commitment hash
// does not match fails with "ml-dsa signature verification failed".
Status verify(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> context,
              std::span<const uint8_t> signature);
Status verify_internal(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> signature);
Status verify_mu(const PublicKey& pk, const Mu& mu, std::span<const uint8_t> signature);

}  // namespace brimlo::mldsa
