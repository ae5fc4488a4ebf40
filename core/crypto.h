// Symmetric cryptography: 32-byte keys with BLAKE3 key derivation, the keyed
// hasher, XChaCha20-Poly1305 sealing and the framing of associated data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <blake3.h>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::crypto {

inline constexpr std::string_view kFormat3 = "e2ee-sync-format/3";
inline constexpr std::string_view kFormat0 = "e2ee-sync-format/0";

using Hash32 = std::array<uint8_t, 32>;
using Bytes = std::vector<uint8_t>;

// A 32-byte symmetric key. Copies are explicit (`clone`); every holder wipes its
// bytes when dropped. It has no printable form.
class SecretKey {
 public:
  explicit SecretKey(const std::array<uint8_t, 32>& bytes) : k_(bytes) {}
  explicit SecretKey(std::span<const uint8_t, 32> bytes);
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& o) noexcept : k_(o.k_) { secure_wipe(o.k_.data(), 32); }
  SecretKey& operator=(SecretKey&& o) noexcept {
    if (this != &o) {
      k_ = o.k_;
      secure_wipe(o.k_.data(), 32);
    }
    return *this;
  }
  ~SecretKey() { secure_wipe(k_.data(), 32); }

  static SecretKey generate();
  // Trims white space; 64 hex digits in either case.
  static Result<SecretKey> from_hex(std::string_view text);
  SecretKey clone() const { return SecretKey(k_); }

  const std::array<uint8_t, 32>& bytes() const { return k_; }
  // Lower-case hex, for the places that store a key as text (key files, tokens).
  std::string to_hex() const;

  // BLAKE3 key derivation, context "{prefix}/{label}", over the key followed by
  // each part as a u32 little-endian length and its bytes.
  SecretKey derive_with_prefix(std::string_view prefix, std::string_view label,
                               std::span<const std::span<const uint8_t>> parts = {}) const;
  SecretKey derive_with_prefix(std::string_view prefix, std::string_view label,
                               std::initializer_list<std::span<const uint8_t>> parts) const {
    return derive_with_prefix(prefix, label, std::span<const std::span<const uint8_t>>(parts.begin(), parts.size()));
  }

  friend bool operator==(const SecretKey& a, const SecretKey& b);

 private:
  std::array<uint8_t, 32> k_;
};

// BLAKE3 in keyed-hash mode, fed in pieces. The state holds the key and is wiped.
class KeyedHasher {
 public:
  explicit KeyedHasher(const std::array<uint8_t, 32>& key);
  KeyedHasher(const KeyedHasher&) = delete;
  KeyedHasher& operator=(const KeyedHasher&) = delete;
  ~KeyedHasher();
  void update(std::span<const uint8_t> data);
  Hash32 finalize();

 private:
  blake3_hasher state_;
};

// One-shot BLAKE3 forms.
Hash32 blake3(std::span<const uint8_t> data);
Hash32 blake3_keyed(const std::array<uint8_t, 32>& key, std::span<const uint8_t> data);
// BLAKE3 key derivation with a raw context string; `out` may be any length.
void blake3_derive(std::string_view context, std::span<const uint8_t> material, std::span<uint8_t> out);
// Extendable output of the plain hash.
void blake3_xof(std::span<const uint8_t> data, std::span<uint8_t> out);

// Incremental plain BLAKE3.
class Hasher {
 public:
  Hasher();
  void update(std::span<const uint8_t> data);
  Hash32 finalize() const;

 private:
  blake3_hasher state_;
};

// Sealed layout: nonce (24) | ciphertext (n) | tag (16).
Result<Bytes> encrypt_with_nonce(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 24>& nonce,
                                 std::span<const uint8_t> aad, std::span<const uint8_t> plaintext);
Result<Bytes> encrypt(const std::array<uint8_t, 32>& key, std::span<const uint8_t> aad,
                      std::span<const uint8_t> plaintext);
Result<Bytes> decrypt(const std::array<uint8_t, 32>& key, std::span<const uint8_t> aad,
                      std::span<const uint8_t> sealed);

// Framed associated data: u32 2, u16 format, u32 17 "xchacha20poly1305",
// u32 label length, label, then each part as u32 length and bytes.
Bytes aad_for_format(uint16_t format, std::string_view label,
                     std::span<const std::span<const uint8_t>> parts = {});
inline Bytes aad_for_format(uint16_t format, std::string_view label,
                            std::initializer_list<std::span<const uint8_t>> parts) {
  return aad_for_format(format, label, std::span<const std::span<const uint8_t>>(parts.begin(), parts.size()));
}

// A text's bytes as a part.
inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace brimlo::crypto
