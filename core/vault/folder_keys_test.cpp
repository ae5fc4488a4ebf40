#include "core/vault/folder_keys.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace brimlo::vault {
namespace {

const std::string kFolderId = "00112233445566778899aabbccddeeff";
std::string key_text(char c) { return std::string(64, c); }

// BLAKE3 key derivation written out: context "e2ee-sync-format/3/<label>" over
// the key followed by each part as a u32 little-endian length and its bytes.
std::array<uint8_t, 32> derived(const std::array<uint8_t, 32>& key, std::string_view label,
                                std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> material(key.begin(), key.end());
  for (const auto& p : parts) {
    for (int i = 0; i < 4; ++i) material.push_back(static_cast<uint8_t>(p.size() >> (8 * i)));
    material.insert(material.end(), p.begin(), p.end());
  }
  std::array<uint8_t, 32> out{};
  crypto::blake3_derive("e2ee-sync-format/3/" + std::string(label), material, out);
  return out;
}

std::array<uint8_t, 32> raw(std::string_view hex_text) {
  auto b = *hex::decode(hex_text);
  std::array<uint8_t, 32> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

const std::vector<uint8_t> kIdBytes = *hex::decode(kFolderId);

FolderRecord record(std::string key0, std::map<uint32_t, std::string> epochs = {}, std::string k11 = {}) {
  FolderRecord r;
  r.folder_id = Id::from_text_unchecked(kFolderId);
  r.name = "Docs";
  r.key_hex = SecretText(std::move(key0));
  r.k11_hex = SecretText(std::move(k11));
  for (auto& [e, k] : epochs) r.epoch_keys.emplace(e, SecretText(k));
  return r;
}

TEST(FolderKeys, EpochZeroAlone) {
  auto keys = record(key_text('1')).keys();
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->epochs().size(), 1u);
  EXPECT_EQ(keys->current_epoch(), 0u);
  EXPECT_EQ(keys->dedup_key().bytes(), derived(raw(key_text('1')), "dedup-hash", {kIdBytes}));
  EXPECT_EQ(keys->meta_key().bytes(), derived(raw(key_text('1')), "folder-metadata", {kIdBytes}));
  EXPECT_EQ(keys->chunker_seed().bytes(), derived(keys->dedup_key().bytes(), "chunker-seed", {kIdBytes}));
  EXPECT_EQ(std::vector<uint8_t>(keys->id_bytes().begin(), keys->id_bytes().end()), kIdBytes);
}

TEST(FolderKeys, LaterEpochsGiveTheMetadataKeyButNotTheDedupKey) {
  auto keys = record(key_text('1'), {{1, key_text('2')}, {2, key_text('3')}}).keys();
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->current_epoch(), 2u);
  EXPECT_EQ(keys->meta_key().bytes(), derived(raw(key_text('3')), "folder-metadata", {kIdBytes}));
  EXPECT_EQ(keys->dedup_key().bytes(), derived(raw(key_text('1')), "dedup-hash", {kIdBytes}));
  auto metas = keys->meta_keys();
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0].bytes(), derived(raw(key_text('1')), "folder-metadata", {kIdBytes}));
  EXPECT_EQ(metas[2], keys->meta_key());

  // An epoch-0 entry takes the place of key_hex.
  auto replaced = record(key_text('1'), {{0, key_text('4')}}).keys();
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->epochs().at(0).bytes(), raw(key_text('4')));
  EXPECT_EQ(replaced->dedup_key().bytes(), derived(raw(key_text('4')), "dedup-hash", {kIdBytes}));

  // A stored dedup key stands without an epoch-0 key.
  auto stored = record("", {{3, key_text('5')}}, key_text('6')).keys();
  ASSERT_TRUE(stored.ok()) << stored.error().full();
  EXPECT_EQ(stored->current_epoch(), 3u);
  EXPECT_EQ(stored->dedup_key().bytes(), raw(key_text('6')));
}

TEST(FolderKeys, Failures) {
  FolderRecord short_id = record(key_text('1'));
  short_id.folder_id = Id::from_text_unchecked("0f");
  struct Case {
    FolderRecord r;
    std::string error;
  } cases[] = {
      {record("", {{3, key_text('5')}}), "no key of folder Docs is held here"},
      {record("", {}, key_text('6')), "no key of folder " + kFolderId + " is held here"},
      {record("ab"), "key must be 32 bytes, got 1"},
      {record(key_text('1'), {}, "zz"), "Invalid character 'z' at position 0"},
      {short_id, "folder id 0f is not 16 bytes"},
  };
  for (const auto& c : cases) {
    auto keys = c.r.keys();
    ASSERT_FALSE(keys.ok()) << c.error;
    EXPECT_EQ(keys.error().full(), c.error);
  }
}

TEST(FolderKeys, ChunkKeysAndNonces) {
  auto keys = *record(key_text('1'), {{1, key_text('2')}}).keys();
  const std::string chunk_a = key_text('a'), chunk_b = key_text('b');
  auto a0 = keys.chunk_key(0, chunk_a);
  ASSERT_TRUE(a0.ok());
  EXPECT_EQ(a0->bytes(), derived(raw(key_text('1')), "chunk-key", {kIdBytes, *hex::decode(chunk_a)}));
  EXPECT_NE(*a0, *keys.chunk_key(0, chunk_b));
  EXPECT_NE(*a0, *keys.chunk_key(1, chunk_a));

  const std::vector<uint8_t> payload{1, 2, 3};
  auto n0 = keys.chunk_nonce(0, payload);
  ASSERT_TRUE(n0.ok());
  auto nonce_key = derived(raw(key_text('1')), "chunk-nonce", {kIdBytes});
  auto h = crypto::blake3_keyed(nonce_key, payload);
  EXPECT_TRUE(std::equal(n0->begin(), n0->end(), h.begin()));
  EXPECT_EQ(*n0, *keys.chunk_nonce(0, payload));
  EXPECT_NE(*n0, *keys.chunk_nonce(1, payload));

  const std::string unknown = "folder key epoch 7 is not known on this device yet (it arrives with the next sync)";
  EXPECT_EQ(keys.chunk_key(7, chunk_a).error().full(), unknown);
  EXPECT_EQ(keys.chunk_nonce(7, payload).error().full(), unknown);
}

TEST(FolderKeys, ChunkAssociatedDataLayout) {
  auto keys = *record(key_text('1')).keys();
  // An epoch that is not held still has associated data.
  auto aad = keys.chunk_aad("0102", 7, "a0b1", 5, 300);
  ASSERT_TRUE(aad.ok());
  std::string expected_hex =
      "02000000" "0300" "11000000" + hex::encode(crypto::as_bytes("xchacha20poly1305")) + "05000000" +
      hex::encode(crypto::as_bytes("chunk")) + "02000000" "0102" "10000000" + kFolderId + "04000000" "07000000" +
      "02000000" "a0b1" "08000000" "0500000000000000" "08000000" "2c01000000000000";
  EXPECT_EQ(hex::encode(*aad), expected_hex);
  EXPECT_FALSE(keys.chunk_aad("xy", 0, "a0b1", 1, 1).ok());
  EXPECT_FALSE(keys.chunk_key(0, "a0b").ok());
}

}  // namespace
}  // namespace brimlo::vault
