// Keys from passphrases: Argon2id with parameters stored beside the sealed data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/json.h"
#include "core/secret.h"

namespace brimlo::crypto {

inline constexpr size_t kMinPassphraseChars = 12;

struct PassphraseParams {
  std::string kdf;
  uint32_t m_kib = 0;
  uint32_t t = 0;
  uint32_t p = 0;
  std::string salt_hex;

  // argon2id, 64 MiB, 3 passes, 1 lane, a fresh 16-byte salt.
  static PassphraseParams make_new();

  json::Value to_json() const;
  static Result<PassphraseParams> from_json(const json::Value& v);
};

// The passphrase in Unicode Normalization Form C.
SecretString nfc(std::string_view text);

// At least 12 characters (Unicode scalar values) after NFC.
Status check_passphrase(std::string_view passphrase);
// NFC-normalises, then derives as passphrase_key_raw.
Result<SecretKey> passphrase_key(std::string_view passphrase, const PassphraseParams& params);
// Derives from the bytes exactly as given.
Result<SecretKey> passphrase_key_raw(std::string_view passphrase, const PassphraseParams& params);

namespace detail {
// Argon2id version 0x13 with the full set of inputs, for the key derivation above
// and for checking the standard's vectors. Lanes are computed on the calling thread.
Status argon2id(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                std::span<const uint8_t> secret, std::span<const uint8_t> ad, uint32_t m_kib,
                uint32_t t, uint32_t p, std::span<uint8_t> out);
}  // namespace detail

}  // namespace brimlo::crypto
