// Hybrid key encapsulation "x25519+ml-kem-768": X25519 with ML-KEM-768.
//
// A `DecapsKey` (96 bytes: the X25519 secret as drawn, then the ML-KEM-768 seed
// d ‖ z) stays with the device that made it; its `EncapsKey` (1216 bytes: the
// X25519 public key, then the 1184-byte ML-KEM-768 encapsulation key) is handed
// out. Encapsulation gives a 1120-byte ciphertext (ephemeral X25519 public key,
// then the 1088-byte ML-KEM ciphertext) and a 32-byte shared secret: BLAKE3 key
// derivation, context "e2ee-sync-format/0/hybrid-kem/x25519+ml-kem-768", over
// the two shared values, the ciphertext and the recipient's key, each
// length-prefixed (`combine`).
//
// The only failures are wrong lengths and an ML-KEM key with a coefficient of
// 3329 or more. Nothing here logs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/mlkem.h"
#include "core/secret.h"

namespace brimlo::kem {

inline constexpr std::string_view kAlgorithm = "x25519+ml-kem-768";
inline constexpr size_t kDecapsKeyBytes = 96;
inline constexpr size_t kEncapsKeyBytes = 1216;
inline constexpr size_t kCiphertextBytes = 1120;
inline constexpr size_t kSharedBytes = 32;
inline constexpr size_t kX25519Bytes = 32;
// The combiner's key material for the fixed sizes: four u32 lengths and the parts.
inline constexpr size_t kMaterialBytes = 4 + 32 + 4 + 32 + 4 + kCiphertextBytes + 4 + kEncapsKeyBytes;
static_assert(kMaterialBytes == 2416);
static_assert(kEncapsKeyBytes == kX25519Bytes + mlkem::kEncapsKeyBytes);
static_assert(kCiphertextBytes == kX25519Bytes + mlkem::kCiphertextBytes);

// What encapsulation gives: the ciphertext to send and the secret to keep.
struct Encapsulated {
  crypto::Bytes ciphertext;  // 1120 bytes
  crypto::SecretKey shared;
};

class EncapsKey;

class DecapsKey {
 public:
  // 32 random bytes become the X25519 secret, 64 more the ML-KEM-768 seed.
  static DecapsKey generate();
  // Exactly 96 bytes, else "decapsulation key must be 96 bytes"; nothing else is tested.
  static Result<DecapsKey> from_bytes(std::span<const uint8_t> bytes);
  SecretBytes to_bytes() const;
  // The matching public key (`public` is a reserved word in C++).
  EncapsKey public_key() const;
  // "kem ciphertext must be 1120 bytes" for any other length, tested before any
  // key work; a ciphertext of the right length never fails (implicit rejection).
  Result<crypto::SecretKey> decapsulate(std::span<const uint8_t> ciphertext) const;

  // Internal: the expanded 2400-byte ML-KEM-768 decapsulation key, derived from
  // the seed at each call (never cached) and wiped when the result is dropped.
  SecretBytes pq() const;

  DecapsKey(const DecapsKey&) = delete;
  DecapsKey& operator=(const DecapsKey&) = delete;
  DecapsKey(DecapsKey&& o) noexcept : b_(o.b_) { secure_wipe(o.b_.data(), o.b_.size()); }
  DecapsKey& operator=(DecapsKey&& o) noexcept {
    if (this != &o) {
      b_ = o.b_;
      secure_wipe(o.b_.data(), o.b_.size());
    }
    return *this;
  }
  ~DecapsKey() { secure_wipe(b_.data(), b_.size()); }

 private:
  explicit DecapsKey(const std::array<uint8_t, kDecapsKeyBytes>& b) : b_(b) {}
  std::span<const uint8_t, 32> x25519_secret() const { return std::span(b_).first<32>(); }
  std::span<const uint8_t, 32> seed_d() const { return std::span(b_).subspan<32, 32>(); }
  std::span<const uint8_t, 32> seed_z() const { return std::span(b_).subspan<64, 32>(); }
  EncapsKey public_from_expanded(std::span<const uint8_t, mlkem::kDecapsKeyBytes> dk) const;

  std::array<uint8_t, kDecapsKeyBytes> b_;
};

class EncapsKey {
 public:
  // Exactly 1216 bytes ("encapsulation key must be 1216 bytes, got {n}"), then
  // the ML-KEM half through `pq_key`; the X25519 half is not tested.
  static Result<EncapsKey> from_bytes(std::span<const uint8_t> bytes);
  crypto::Bytes to_bytes() const { return crypto::Bytes(b_.begin(), b_.end()); }

  // Draws the ephemeral X25519 secret e and the ML-KEM message m from the
  // operating system, then as `encapsulate_with`.
  Result<Encapsulated> encapsulate() const;
  // Internal, for tests: encapsulation with the given random values.
  Result<Encapsulated> encapsulate_with(std::span<const uint8_t, 32> e, std::span<const uint8_t, 32> m) const;

  // Internal: the 1184 ML-KEM-768 bytes as a usable key, after the length test
  // ("ml-kem encapsulation key length") and the FIPS 203 modulus check
  // ("ml-kem encapsulation key: invalid encoding").
  static Result<std::array<uint8_t, mlkem::kEncapsKeyBytes>> pq_key(std::span<const uint8_t> bytes);

  friend bool operator==(const EncapsKey& a, const EncapsKey& b) { return a.b_ == b.b_; }

 private:
  friend class DecapsKey;
  EncapsKey() = default;
  std::array<uint8_t, kEncapsKeyBytes> b_{};
};

// The combiner: BLAKE3 derive_key, context "e2ee-sync-format/0/hybrid-kem/
// x25519+ml-kem-768", over the four parts, each as its u32 little-endian length
// then its bytes. Both directions call it with the same inputs in this order.
crypto::SecretKey combine(std::span<const uint8_t> x25519_shared, std::span<const uint8_t> mlkem_shared,
                          std::span<const uint8_t> ciphertext, std::span<const uint8_t> encaps_key);

namespace internal {
// The combiner's key derivation context (47 characters).
std::string combine_context();
// The combiner's key material, as `combine` builds it (for tests).
SecretBytes combine_material(std::span<const uint8_t> x25519_shared, std::span<const uint8_t> mlkem_shared,
                             std::span<const uint8_t> ciphertext, std::span<const uint8_t> encaps_key);
// X25519 as RFC 7748 defines it: the scalar is clamped, and a peer key of small
// order gives the all-zero value, which is returned as it is (libsodium refuses it).
std::array<uint8_t, 32> x25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> point);
// Key operations (X25519 multiplications and ML-KEM expansions) made by this
// process so far; tests use it to see that a refused input did none.
uint64_t key_operations();
}  // namespace internal

}  // namespace brimlo::kem
