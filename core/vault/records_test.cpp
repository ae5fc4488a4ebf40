#include "core/vault/records.h"

#include <gtest/gtest.h>

#include "core/signing.h"
#include "tests/support/testdata.h"

namespace brimlo::vault {
namespace {

using testing::json_doc;

TEST(VaultRecords, LocalVaultReadsAndWritesItsFixedForm) {
  auto owner = LocalVault::from_json(json_doc(R"({"format_version": 3, "vault_id": "aa", "device_id": "bb",
    "device_name": "laptop", "created_utc": 7, "extra": 1})"));
  ASSERT_TRUE(owner.ok()) << owner.error().full();
  EXPECT_FALSE(owner->member);
  EXPECT_EQ(json::pretty(owner->to_json()), R"({
  "format_version": 3,
  "vault_id": "aa",
  "device_id": "bb",
  "device_name": "laptop",
  "created_utc": 7,
  "member": false
})");
  auto member = LocalVault::from_json(json_doc(R"([3, "aa", "bb", "phone", 8, true])"));
  ASSERT_TRUE(member.ok()) << member.error().full();
  EXPECT_TRUE(member->member);
  auto short_array = LocalVault::from_json(json_doc(R"([3, "aa", "bb", "phone", 8])"));
  ASSERT_TRUE(short_array.ok()) << short_array.error().full();
  EXPECT_FALSE(short_array->member);
}

TEST(VaultRecords, ReadingErrorsNameTheRecordAndField) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"format_version": 3, "vault_id": "aa", "device_id": "bb", "device_name": "x"})",
       "missing field `created_utc`"},
      {R"({"format_version": 3, "vault_id": "aa", "vault_id": "ab", "device_id": "bb", "device_name": "x",
           "created_utc": 1})",
       "duplicate field `vault_id`"},
      {R"("vault")", "invalid type: string \"vault\", expected struct LocalVault"},
      {R"([3, "aa", "bb", "phone"])", "invalid length 4, expected struct LocalVault with 6 elements"},
  };
  for (const auto& c : cases) {
    auto r = LocalVault::from_json(json_doc(c.text));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.error);
  }
  auto meta = VaultMeta::from_bytes(R"({"format_version": 3, "vault_id": "aa", "extra": true})");
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().full(), "missing field `created_utc`");
}

TEST(VaultRecords, VaultMetaRoundTripsAsAnObject) {
  VaultMeta meta{3, Id::from_text_unchecked("00ff"), -5};
  EXPECT_EQ(meta.to_bytes(), "{\n  \"format_version\": 3,\n  \"vault_id\": \"00ff\",\n  \"created_utc\": -5\n}");
  auto back = VaultMeta::from_bytes(meta.to_bytes() + "\n");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->vault_id.str(), "00ff");
  EXPECT_EQ(back->created_utc, -5);
}

TEST(VaultRecords, DeviceMapKeepsTheLastRecordOfAnId) {
  auto map = device_map_from_json(json_doc(R"({
    "bb": {"device_id": "bb", "name": "first", "pubkey_hex": "", "enrolled_utc": 1},
    "aa": {"device_id": "aa", "name": "a", "pubkey_hex": "", "enrolled_utc": 2},
    "bb": {"device_id": "bb", "name": "second", "pubkey_hex": "", "enrolled_utc": 3}})"));
  ASSERT_TRUE(map.ok()) << map.error().full();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(Id::from_text_unchecked("bb")).name, "second");
  EXPECT_EQ(json::compact(to_json(*map)),
            R"({"aa":{"device_id":"aa","name":"a","pubkey_hex":"","enrolled_utc":2},)"
            R"("bb":{"device_id":"bb","name":"second","pubkey_hex":"","enrolled_utc":3}})");
}

TEST(VaultRecords, DevicePublicKeyByLength) {
  auto hybrid = crypto::SigningKey::generate().verifying_key().to_bytes();
  std::string hybrid_hex;
  for (uint8_t b : hybrid) hybrid_hex += fmt::format("{:02X}", b);  // upper case reads too
  DeviceRecord r;
  r.pubkey_hex = hybrid_hex;
  auto key = r.pubkey();
  ASSERT_TRUE(key.ok()) << key.error().full();
  EXPECT_TRUE(key->has_ml_dsa());

  r.pubkey_hex = hybrid_hex.substr(0, 64);
  key = r.pubkey();
  ASSERT_TRUE(key.ok()) << key.error().full();
  EXPECT_FALSE(key->has_ml_dsa());

  r.pubkey_hex = hybrid_hex.substr(0, 66);
  EXPECT_EQ(r.pubkey().error().full(), "public key must be 32 (legacy) or 1984 bytes, got 33");
  r.pubkey_hex = "abc";
  EXPECT_FALSE(r.pubkey().ok());
}

}  // namespace
}  // namespace brimlo::vault
