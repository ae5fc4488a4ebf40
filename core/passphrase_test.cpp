#include "core/passphrase.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/testdata.h"

namespace brimlo::crypto {
namespace {

using brimlo::testing::unhex;

TEST(Argon2id, Rfc9106Vector) {
  auto doc = brimlo::testing::testdata_json("argon2id_rfc9106_5_3.json");
  for (const auto& v : doc["vectors"]) {
    auto tag = unhex(v["tag"].get<std::string>());
    std::vector<uint8_t> out(v["tag_length"].get<size_t>());
    auto st = detail::argon2id(unhex(v["password"].get<std::string>()), unhex(v["salt"].get<std::string>()),
                               unhex(v["secret"].get<std::string>()),
                               unhex(v["associated_data"].get<std::string>()), v["memory_kib"].get<uint32_t>(),
                               v["passes"].get<uint32_t>(), v["parallelism"].get<uint32_t>(), out);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(out, tag);
  }
}

TEST(Passphrase, LengthCountsCharactersAfterNfc) {
  const std::string too_short = "the passphrase must be at least 12 characters long";
  EXPECT_EQ(check_passphrase("abcdefghijk").error().full(), too_short);
  EXPECT_TRUE(check_passphrase("abcdefghijkl").ok());
  EXPECT_TRUE(check_passphrase("привет мир!!").ok());  // 12 characters, 21 bytes
  std::string decomposed;
  for (int i = 0; i < 11; ++i) decomposed += "e\xCC\x81";  // e + combining acute: 22 scalars, 11 after NFC
  EXPECT_EQ(check_passphrase(decomposed).error().full(), too_short);
}

// Fast parameters are refused by the minimums, so these run at full cost: keep them few.
TEST(Passphrase, NfcFormsGiveTheSameKey) {
  auto params = PassphraseParams::make_new();
  std::string composed = "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e";
  std::string decomposed = "cafe\xCC\x81 cre\xCC\x80me bru\xCC\x82le\xCC\x81" "e";
  auto k1 = passphrase_key(composed, params), k2 = passphrase_key(decomposed, params);
  ASSERT_TRUE(k1.ok());
  EXPECT_TRUE(*k1 == *k2);
  EXPECT_FALSE(*passphrase_key_raw(composed, params) == *passphrase_key_raw(decomposed, params));
  auto other = PassphraseParams::make_new();
  EXPECT_NE(other.salt_hex, params.salt_hex);
  EXPECT_FALSE(*passphrase_key(composed, other) == *k1);
}

TEST(Passphrase, ParameterErrors) {
  auto base = PassphraseParams::make_new();
  struct Case {
    PassphraseParams p;
    std::string msg;
  };
  auto with = [&](auto f) {
    auto p = base;
    f(p);
    return p;
  };
  const Case cases[] = {
      {with([](auto& p) { p.kdf = "Argon2id"; }), "unsupported passphrase KDF Argon2id"},
      {with([](auto& p) { p.m_kib = 32768; p.salt_hex = "zz"; }), "passphrase parameters below the required minimum"},
      {with([](auto& p) { p.t = 2; }), "passphrase parameters below the required minimum"},
      {with([](auto& p) { p.p = 0; }), "passphrase parameters below the required minimum"},
      {with([](auto& p) { p.salt_hex = "abc"; }), "Odd number of digits"},
      {with([](auto& p) { p.salt_hex = "0x00"; }), "Invalid character 'x' at position 1"},
      {with([](auto& p) { p.p = 10000; }), "argon2 params: memory cost is too small"},
      {with([](auto& p) { p.salt_hex = ""; }), "argon2: Salt is too short"},
  };
  for (const auto& c : cases) {
    auto r = passphrase_key_raw("correct horse battery", c.p);
    ASSERT_FALSE(r.ok()) << c.msg;
    EXPECT_EQ(r.error().full(), c.msg);
  }
}

TEST(Passphrase, ParamsJson) {
  auto p = PassphraseParams::make_new();
  auto text = json::pretty(p.to_json());
  EXPECT_EQ(text.substr(0, 30), "{\n  \"kdf\": \"argon2id\",\n  \"m_ki");
  auto back = PassphraseParams::from_json(*json::parse(text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->salt_hex, p.salt_hex);
  EXPECT_EQ(back->m_kib, 65536u);

  auto arr = PassphraseParams::from_json(*json::parse(R"(["argon2id",65536,3,1,"00ff"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->salt_hex, "00ff");

  const std::pair<std::string, std::string> bad[] = {
      {R"({"kdf":"argon2id","m_kib":65536,"t":3,"p":1})", "missing field `salt_hex`"},
      {R"({"kdf":"argon2id","kdf":"x","m_kib":65536,"t":3,"p":1,"salt_hex":""})",
       "duplicate field `kdf`"},
      {R"("argon2id")", "invalid type: string \"argon2id\", expected struct PassphraseParams"},
      {R"({"kdf":"argon2id","m_kib":-1,"t":3,"p":1,"salt_hex":""})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& [in, msg] : bad) {
    auto v = json::parse(in);
    std::string got = v.ok() ? PassphraseParams::from_json(*v).error().full() : v.error().full();
    EXPECT_EQ(got, msg) << in;
  }
}

}  // namespace
}  // namespace brimlo::crypto
