#include "core/fingerprint.h"

#include <gtest/gtest.h>

#include "core/bip39.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/kem.h"
#include "core/labels.h"
#include "core/signing.h"
#include "tests/support/testdata.h"

namespace brimlo::fingerprint {
namespace {

std::string repeat(std::string_view word) {
  std::string s(word);
  for (int i = 0; i < 5; ++i) s += " " + std::string(word);
  return s;
}

TEST(Bip39, IsTheStandardList) {
  std::string text;
  for (auto word : bip39::english()) text.append(word).push_back('\n');
  EXPECT_EQ(text, testing::read_file(testing::testdata_path("bip39_english.txt")));
  EXPECT_TRUE(bip39::is_english_word("zoo"));
  EXPECT_FALSE(bip39::is_english_word("zoos"));
}

TEST(Fingerprint, WordsTakeElevenBitsEachFromTheFirst66) {
  std::array<uint8_t, 32> hash{};
  EXPECT_EQ(words(hash), repeat("abandon"));
  hash[1] = 0x20;  // the lowest bit of the first 11-bit group
  EXPECT_EQ(words(hash), "ability" + repeat("abandon").substr(7));
  hash.fill(0);
  for (int i = 0; i < 9; ++i) hash[i] = 0xFF;
  EXPECT_EQ(words(hash), repeat("zoo"));
  // Bits past the 66th never count: the ninth byte's low six, and all after it.
  std::array<uint8_t, 32> other = hash;
  other[8] = 0xC0;
  for (size_t i = 9; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(words(other), words(hash));
  other[8] = 0x80;
  EXPECT_NE(words(other), words(hash));
}

TEST(Fingerprint, OfKeysIsTheDerivationOverLengthPrefixedKeys) {
  std::vector<uint8_t> a{1, 2, 3}, b{4, 5};
  std::vector<uint8_t> material{3, 0, 0, 0, 1, 2, 3, 2, 0, 0, 0, 4, 5};
  std::array<uint8_t, 32> hash{};
  crypto::blake3_derive(labels::kDeviceFingerprint, material, hash);
  EXPECT_EQ(of_keys(a, b), words(hash));
  // Swapping the strings, or moving a byte across the boundary, changes the words.
  EXPECT_NE(of_keys(b, a), of_keys(a, b));
  EXPECT_NE(of_keys(std::vector<uint8_t>{1, 2}, std::vector<uint8_t>{3, 4, 5}), of_keys(a, b));
}

TEST(Fingerprint, TwoDevicesAgreeUntilAnyKeyByteChanges) {
  auto verifying = crypto::SigningKey::generate().verifying_key().to_bytes();
  auto encaps = kem::DecapsKey::generate().public_key().to_bytes();
  // The admitting device sees copies of the bytes that the joining device sent.
  std::vector<uint8_t> received_v = verifying, received_e = encaps;
  std::string shown = of_keys(verifying, encaps);
  EXPECT_EQ(of_keys(received_v, received_e), shown);
  for (size_t at : {size_t{0}, verifying.size() / 2, verifying.size() - 1}) {
    auto changed = received_v;
    changed[at] ^= 1;
    EXPECT_NE(of_keys(changed, received_e), shown) << "verifying key byte " << at;
  }
  for (size_t at : {size_t{0}, encaps.size() - 1}) {
    auto changed = received_e;
    changed[at] ^= 0x80;
    EXPECT_NE(of_keys(received_v, changed), shown) << "encapsulation key byte " << at;
  }
}

}  // namespace
}  // namespace brimlo::fingerprint
