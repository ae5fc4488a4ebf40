#include "core/crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>

#include "core/hex.h"
#include "tests/support/testdata.h"

namespace brimlo::crypto {
namespace {

using brimlo::testing::unhex;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

TEST(Blake3, OfficialVectors) {
  auto doc = brimlo::testing::testdata_json("blake3_test_vectors.json");
  std::string key_text = doc["key"].get<std::string>();
  std::array<uint8_t, 32> key;
  std::copy(key_text.begin(), key_text.end(), key.begin());
  std::string context = doc["context_string"].get<std::string>();
  ASSERT_EQ(doc["cases"].size(), 35u);
  for (const auto& c : doc["cases"]) {
    auto input = pattern(c["input_len"].get<size_t>());
    auto hash = unhex(c["hash"].get<std::string>());
    auto keyed = unhex(c["keyed_hash"].get<std::string>());
    auto derived = unhex(c["derive_key"].get<std::string>());
    auto h = blake3(input);
    EXPECT_TRUE(std::equal(h.begin(), h.end(), hash.begin()));
    std::vector<uint8_t> xof(hash.size());
    blake3_xof(input, xof);
    EXPECT_EQ(xof, hash);
    auto k = blake3_keyed(key, input);
    EXPECT_TRUE(std::equal(k.begin(), k.end(), keyed.begin()));
    std::vector<uint8_t> d(derived.size());
    blake3_derive(context, input, d);
    EXPECT_EQ(d, derived) << c["input_len"];
    // The keyed hasher in uneven pieces gives the one-shot result.
    KeyedHasher kh(key);
    for (size_t off = 0; off < input.size(); off += 1000)
      kh.update(std::span(input).subspan(off, std::min<size_t>(1000, input.size() - off)));
    EXPECT_EQ(kh.finalize(), k);
  }
}

TEST(SecretKey, FromHex) {
  std::string hex64(64, 'a');
  auto k = SecretKey::from_hex(" \n" + hex64 + "\t\n");
  ASSERT_TRUE(k.ok());
  auto upper = SecretKey::from_hex(std::string(64, 'A'));
  EXPECT_TRUE(*k == *upper);
  EXPECT_EQ(k->to_hex(), hex64);
  const std::pair<std::string, std::string> bad[] = {
      {std::string(62, '0'), "key must be 32 bytes, got 31"},
      {std::string(66, '0'), "key must be 32 bytes, got 33"},
      {"", "key must be 32 bytes, got 0"},
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
  };
  for (const auto& [in, msg] : bad) EXPECT_EQ(SecretKey::from_hex(in).error().full(), msg) << in;
}

TEST(SecretKey, IsWipedWhenDropped) {
  alignas(SecretKey) unsigned char storage[sizeof(SecretKey)];
  std::array<uint8_t, 32> ones;
  ones.fill(0x5a);
  auto* k = new (storage) SecretKey(ones);
  k->~SecretKey();
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(storage[i], 0) << i;
}

SecretKey test_key() {
  std::array<uint8_t, 32> b;
  for (int i = 0; i < 32; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return SecretKey(b);
}

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SecretKey, DerivationFraming) {
  auto key = test_key();
  auto ab = bytes("ab"), c = bytes("c"), a = bytes("a"), bc = bytes("bc"), empty = bytes("");
  auto k1 = key.derive_with_prefix(kFormat3, "chunk-key", {ab, c});
  auto k2 = key.derive_with_prefix(kFormat3, "chunk-key", {a, bc});
  EXPECT_FALSE(k1 == k2);
  EXPECT_TRUE(k1 == key.derive_with_prefix(kFormat3, "chunk-key", {ab, c}));
  EXPECT_FALSE(key.derive_with_prefix(kFormat3, "x") == key.derive_with_prefix(kFormat3, "x", {empty}));
  EXPECT_FALSE(key.derive_with_prefix(kFormat3, "ledger") == key.derive_with_prefix(kFormat0, "ledger"));
  // With no parts: plain BLAKE3 key derivation of the key bytes.
  std::array<uint8_t, 32> want;
  blake3_derive("e2ee-sync-format/3/ledger", key.bytes(), want);
  EXPECT_EQ(key.derive_with_prefix(kFormat3, "ledger").bytes(), want);
  // A long part grows the material buffer.
  std::vector<uint8_t> big(1000, 3);
  EXPECT_FALSE(key.derive_with_prefix(kFormat0, "import-book", {big}) == key.derive_with_prefix(kFormat0, "import-book"));
}

// b3sum, run as an independent oracle over the framed key material.
TEST(SecretKey, DerivationAgreesWithB3sum) {
  auto key = test_key();
  auto folder = unhex("00112233445566778899aabbccddeeff");
  auto object = bytes("object-bytes");
  struct Case {
    std::string_view prefix, label;
    std::vector<std::vector<uint8_t>> parts;
  };
  const Case cases[] = {{kFormat3, "chunk-key", {folder, object}},
                        {kFormat3, "ledger", {}},
                        {kFormat0, "local-keyring", {}},
                        {kFormat3, "folder-escrow", {folder, std::vector<uint8_t>(32, 9)}}};
  auto path = std::filesystem::temp_directory_path() / ("brimlo-b3-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    std::vector<uint8_t> material(key.bytes().begin(), key.bytes().end());
    std::vector<std::span<const uint8_t>> spans;
    for (const auto& p : c.parts) {
      uint32_t n = static_cast<uint32_t>(p.size());
      for (int i = 0; i < 4; ++i) material.push_back(static_cast<uint8_t>(n >> (8 * i)));
      material.insert(material.end(), p.begin(), p.end());
      spans.emplace_back(p);
    }
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(material.data()), static_cast<std::streamsize>(material.size()));
    }
    std::string out = brimlo::testing::run_capture(
        fmt::format("b3sum --no-names --derive-key '{}/{}' '{}'", c.prefix, c.label, path.string()));
    auto got = key.derive_with_prefix(c.prefix, c.label, spans);
    EXPECT_EQ(out.substr(0, 64), got.to_hex()) << c.label;
  }
  std::filesystem::remove(path);
}

TEST(Seal, XChaChaStandardVector) {
  auto doc = brimlo::testing::testdata_json("xchacha20poly1305_draft_irtf_cfrg_xchacha_03_A31.json");
  for (const auto& v : doc["vectors"]) {
    auto key = unhex(v["key"].get<std::string>());
    auto iv = unhex(v["iv"].get<std::string>());
    auto aad = unhex(v["aad"].get<std::string>());
    auto pt = unhex(v["plaintext"].get<std::string>());
    auto want = unhex(v["ciphertext"].get<std::string>());
    auto tag = unhex(v["tag"].get<std::string>());
    std::array<uint8_t, 32> k;
    std::array<uint8_t, 24> n;
    std::copy(key.begin(), key.end(), k.begin());
    std::copy(iv.begin(), iv.end(), n.begin());
    auto sealed = encrypt_with_nonce(k, n, aad, pt);
    ASSERT_TRUE(sealed.ok());
    std::vector<uint8_t> expect(iv);
    expect.insert(expect.end(), want.begin(), want.end());
    expect.insert(expect.end(), tag.begin(), tag.end());
    EXPECT_EQ(*sealed, expect);
    EXPECT_EQ(*decrypt(k, aad, *sealed), pt);
  }
}

TEST(Seal, AadFraming) {
  auto aad = aad_for_format(3, "share-request");
  EXPECT_EQ(hex::encode(aad),
            "02000000" "0300" "11000000" + hex::encode(bytes("xchacha20poly1305")) + "0d000000" +
                hex::encode(bytes("share-request")));
  EXPECT_EQ(aad.size(), 44u);
  auto ab = bytes("ab"), a = bytes("a"), b = bytes("b");
  EXPECT_NE(aad_for_format(3, "chunk", {ab}), aad_for_format(3, "chunk", {a, b}));
  auto empty_label = aad_for_format(3, "");
  EXPECT_EQ(empty_label.size(), 31u);
  EXPECT_EQ(hex::encode(std::span(empty_label).last(4)), "00000000");
}

TEST(Seal, RoundTripsAndRejects) {
  auto key = test_key().bytes();
  auto other = SecretKey::generate().bytes();
  auto aad = aad_for_format(3, "keyfile", {bytes("x"), bytes("y")});
  auto empty = encrypt(key, aad, {});
  ASSERT_EQ(empty->size(), 40u);
  EXPECT_TRUE(decrypt(key, aad, *empty)->empty());

  std::array<uint8_t, 24> nonce{};
  auto pt = bytes("hello, sealed world");
  auto s1 = encrypt_with_nonce(key, nonce, aad, pt);
  EXPECT_EQ(*s1, *encrypt_with_nonce(key, nonce, aad, pt));
  auto r1 = encrypt(key, aad, pt), r2 = encrypt(key, aad, pt);
  EXPECT_NE(*r1, *r2);
  EXPECT_EQ(*decrypt(key, aad, *r1), pt);

  const std::string rejected = "decryption failed: wrong key, wrong context or tampered data";
  EXPECT_EQ(decrypt(key, aad, std::vector<uint8_t>(39)).error().full(), "ciphertext too short");
  EXPECT_EQ(decrypt(key, aad, std::vector<uint8_t>(40)).error().full(), rejected);
  for (size_t i = 0; i < s1->size(); ++i) {
    auto t = *s1;
    t[i] ^= 0x01;
    EXPECT_EQ(decrypt(key, aad, t).error().full(), rejected) << i;
  }
  auto aad2 = aad;
  aad2.back() ^= 1;
  EXPECT_EQ(decrypt(key, aad2, *s1).error().full(), rejected);
  EXPECT_EQ(decrypt(other, aad, *s1).error().full(), rejected);
  auto aad_other_format = aad_for_format(0, "keyfile", {bytes("x"), bytes("y")});
  EXPECT_EQ(decrypt(key, aad_other_format, *s1).error().full(), rejected);
}

}  // namespace
}  // namespace brimlo::crypto
