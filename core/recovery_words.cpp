#include "core/recovery_words.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/bip39.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/labels.h"

namespace brimlo::recovery {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

Error not_valid(std::string_view reason) {
  return Error(fmt::format("these words are not a valid recovery phrase: {}", reason));
}

// The 32 key bytes of hex text; the decoded buffer is wiped on every path.
Result<SecretBytes> key_bytes(std::string_view key_text) {
  auto decoded = hex::decode(key_text);
  if (!decoded) return std::move(decoded).error();
  SecretBytes out(std::span<const uint8_t>(decoded->data(), decoded->size()));
  secure_wipe(decoded->data(), decoded->capacity());
  if (out.size() != 32) return Error("vault key must be 32 bytes");
  return out;
}

}  // namespace

Result<SecretString> key_from_words(std::string_view text) {
  std::vector<SecretString> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) {
      std::string w(text.substr(start, i - start));
      std::transform(w.begin(), w.end(), w.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      words.emplace_back(std::move(w));
    }
  }
  const size_t n = words.size();
  if (n < 12 || n > 24 || n % 3 != 0)
    return not_valid(fmt::format("mnemonic has an invalid word count: {}. Word count must be 12, 15, 18, 21, or 24", n));
  auto list = bip39::english();
  // 11 bits per word, most significant first.
  SecretBytes bits((n * 11 + 7) / 8);
  for (size_t w = 0; w < n; ++w) {
    auto it = std::lower_bound(list.begin(), list.end(), words[w].view());
    if (it == list.end() || *it != words[w].view()) return not_valid(fmt::format("mnemonic contains an unknown word (word {})", w));
    auto index = static_cast<uint32_t>(it - list.begin());
    for (size_t b = 0; b < 11; ++b)
      if (index & (1u << (10 - b))) {
        size_t pos = w * 11 + b;
        bits.data()[pos / 8] |= static_cast<uint8_t>(0x80u >> (pos % 8));
      }
  }
  const size_t entropy = n * 11 * 32 / 33 / 8;  // bytes
  const size_t check_bits = n * 11 - entropy * 8;
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bits.data(), entropy, digest.data());
  const uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - check_bits));
  const bool check_ok = (bits.data()[entropy] & mask) == (digest[0] & mask);
  secure_wipe(digest.data(), digest.size());
  if (!check_ok) return not_valid("the mnemonic has an invalid checksum");
  if (entropy != 32) return Error("the phrase must have 24 words");
  return SecretString(hex::encode(std::span<const uint8_t>(bits.data(), 32)));
}

Result<SecretString> words_from_key(std::string_view key_text) {
  SecretBytes key = BRIMLO_TRY(key_bytes(key_text));
  // 256 bits of key, then the first byte of its SHA-256 as checksum: 24 indexes of 11 bits.
  SecretBytes bits(33);
  std::copy(key.data(), key.data() + 32, bits.data());
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(key.data(), 32, digest.data());
  bits.data()[32] = digest[0];
  secure_wipe(digest.data(), digest.size());
  auto list = bip39::english();
  std::string words;
  words.reserve(24 * 9);
  for (size_t w = 0; w < 24; ++w) {
    uint32_t index = 0;
    for (size_t b = 0; b < 11; ++b) {
      const size_t pos = w * 11 + b;
      index = (index << 1) | ((bits.data()[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    if (w > 0) words += ' ';
    words += list[index];
  }
  return SecretString(std::move(words));
}

Result<std::string> key_check(std::string_view key_text) {
  SecretBytes key = BRIMLO_TRY(key_bytes(key_text));
  std::array<uint8_t, 32> derived{};
  crypto::blake3_derive(labels::kRecoveryKeyCheck, key.span(), derived);
  std::string check = hex::encode(std::span<const uint8_t>(derived.data(), 4));
  secure_wipe(derived.data(), derived.size());
  return check;
}

}  // namespace brimlo::recovery
