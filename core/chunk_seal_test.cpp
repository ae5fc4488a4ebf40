#include "core/chunk_seal.h"

#include <gtest/gtest.h>

#include <random>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/pack.h"
#include "tests/support/folder_keys.h"

namespace brimlo::chunk_seal {
namespace {

using testing::kTestVaultId;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> text_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("the quick brown fox "[i % 20]);
  return v;
}

struct Sealed {
  std::string object;
  std::vector<uint8_t> bytes;
};

Sealed seal(const vault::FolderKeys& keys, std::span<const uint8_t> plain, uint32_t epoch = 0) {
  std::string object = object_name(keys, plain);
  auto sealed = seal_chunk(keys, kTestVaultId, object, epoch, plain);
  EXPECT_TRUE(sealed.ok()) << sealed.error().full();
  return {object, sealed.ok() ? *sealed : std::vector<uint8_t>{}};
}

TEST(ChunkSeal, RoundTripsAndIsDeterministic) {
  auto keys = testing::folder_keys();
  const std::vector<uint8_t> cases[] = {{42}, random_bytes(63, 1), std::vector<uint8_t>(64, 0), text_bytes(200000),
                                        random_bytes(1 << 20, 2)};
  for (const auto& plain : cases) {
    auto [object, sealed] = seal(keys, plain);
    auto packed = pack::pack(plain);
    EXPECT_EQ(sealed.size(), packed.size() + kOverhead) << plain.size();
    EXPECT_EQ(seal(keys, plain).bytes, sealed) << "the nonce derives from the payload";
    auto opened = open_chunk(keys, kTestVaultId, object, 0, plain.size(), sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    EXPECT_EQ(*opened, plain);
  }
}

// Worked out independently (b3sum and a hand-written XChaCha20-Poly1305) from
// the fixed test keys: epoch 0's key is 32 bytes 0x11.
TEST(ChunkSeal, StoredChunkGolden) {
  auto keys = testing::folder_keys();
  const std::string_view text = "brimlo stored chunk";
  std::span<const uint8_t> plain = crypto::as_bytes(text);
  auto [object, sealed] = seal(keys, plain);
  EXPECT_EQ(object, "bc6cc254000950451cc72130cf9cc04188f831b13221bc0ecf66cb6492dc86b4");
  EXPECT_EQ(hex::encode(sealed),
            "ad7d0f132bb6b1df5ae79c3b01a7b75a8784b7ae7aaef830"  // nonce
            "5a38cb127d94cb5894d562ed464b7716492638d9"          // method 0 and the text
            "08b8fa113dd40f8b55685808ad5fe0cd");                 // tag
}

TEST(ChunkSeal, RefusesWhatTheRulesDoNotGive) {
  auto keys = testing::folder_keys('1', {{1, '2'}});
  auto plain = text_bytes(5000);
  auto [object, sealed] = seal(keys, plain);
  const std::string rejected = "decryption failed: wrong key, wrong context or tampered data";
  struct Case {
    std::string what;
    Result<std::vector<uint8_t>> got;
    std::string message;
  };
  const std::string other_vault(32, '0');
  const Case cases[] = {
      {"39 bytes", open_chunk(keys, kTestVaultId, object, 0, plain.size(), std::span(sealed).first(39)),
       "chunk object too short"},
      {"other epoch", open_chunk(keys, kTestVaultId, object, 1, plain.size(), sealed), rejected},
      {"unknown epoch", open_chunk(keys, kTestVaultId, object, 7, plain.size(), sealed),
       "folder key epoch 7 is not known on this device yet (it arrives with the next sync)"},
      {"other vault", open_chunk(keys, other_vault, object, 0, plain.size(), sealed), rejected},
      {"other length", open_chunk(keys, kTestVaultId, object, 0, plain.size() + 1, sealed), rejected},
      {"other folder", open_chunk(testing::folder_keys('3'), kTestVaultId, object, 0, plain.size(), sealed),
       rejected},
      {"seal unknown epoch", seal_chunk(keys, kTestVaultId, object, 9, plain),
       "folder key epoch 9 is not known on this device yet (it arrives with the next sync)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.error().message(), c.message) << c.what;
  }
}

TEST(ChunkSeal, AnyFlippedByteIsRefused) {
  auto keys = testing::folder_keys();
  auto plain = random_bytes(100, 3);
  auto [object, sealed] = seal(keys, plain);
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto bad = sealed;
    bad[i] ^= 0x01;
    auto opened = open_chunk(keys, kTestVaultId, object, 0, plain.size(), bad);
    ASSERT_FALSE(opened.ok()) << "byte " << i;
    EXPECT_EQ(opened.error().message(), "decryption failed: wrong key, wrong context or tampered data");
  }
}

TEST(ChunkSeal, NonceAndContentChecks) {
  auto keys = testing::folder_keys();
  auto plain = text_bytes(3000);
  std::string object = object_name(keys, plain);
  auto packed = pack::pack(plain);
  // Sealed correctly in every way but the nonce.
  auto key = *keys.chunk_key(0, object);
  auto aad = *keys.chunk_aad(kTestVaultId, 0, object, plain.size(), packed.size());
  std::array<uint8_t, 24> nonce{};
  nonce.fill(9);
  auto odd_nonce = *crypto::encrypt_with_nonce(key.bytes(), nonce, aad, packed);
  auto opened = open_chunk(keys, kTestVaultId, object, 0, plain.size(), odd_nonce);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "chunk " + object.substr(0, 8) + " has a nonce the format does not give");

  // Sealed under a name that is not the hash of its plaintext.
  std::string wrong = object_name(keys, text_bytes(10));
  auto misnamed = *seal_packed(keys, kTestVaultId, wrong, 0, plain.size(), packed);
  opened = open_chunk(keys, kTestVaultId, wrong, 0, plain.size(), misnamed);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "chunk " + wrong.substr(0, 8) + " failed its content check");

  // A payload that does not unpack to the stated length passes the unpacker's message on.
  auto short_payload = *seal_packed(keys, kTestVaultId, object, 0, 5, std::vector<uint8_t>{0, 1, 2});
  opened = open_chunk(keys, kTestVaultId, object, 0, 5, short_payload);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "chunk length 2 does not match the manifest (5)");
}

}  // namespace
}  // namespace brimlo::chunk_seal
