#include "core/logging/redact.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace brimlo::logging {
namespace {

using redact::scrub;

class Redact : public ::testing::Test {
 protected:
  void SetUp() override { redact::clear_for_tests(); }
  void TearDown() override { redact::clear_for_tests(); }
};

std::string s(std::string_view text) { return scrub(text).str(); }

TEST_F(Redact, RegisteredSecretsAreCutLongestFirst) {
  redact::register_secret("seven77");
  redact::register_secret("  eight888  ");
  redact::register_secret("eight888");  // once only
  redact::register_secret("eight888-and-more");
  EXPECT_EQ(s("a seven77 b"), "a seven77 b");
  EXPECT_EQ(s("x eight888 y eight888-and-more z"), "x [redacted] y [redacted] z");
  EXPECT_TRUE(scrub("nothing to see").borrowed());
}

TEST_F(Redact, PassphraseTokenAndRecoveryWordsNeverSurvive) {
  const std::string passphrase = "correct horse battery staple 42!";
  const std::string token = "9f1c2b7a0d6e4f3a";
  const std::string words = "legal winner thank year wave sausage worth useful legal winner thank year "
                            "wave sausage worth useful legal winner thank year wave sausage worth title";
  redact::register_secret(passphrase);
  redact::register_secret(token);
  std::string line = "unlock with '" + passphrase + "' token " + token + " words: " + words + ".";
  std::string out = s(line);
  EXPECT_EQ(out.find(passphrase), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(out.find("sausage"), std::string::npos) << out;
  // Recovery words are cut by shape even when nobody registered them.
  EXPECT_EQ(s(words), "[redacted]");
}

TEST_F(Redact, FullListDropsTheLongest) {
  std::string longest(40, 'L');
  redact::register_secret(longest);
  for (int i = 0; i < 1023; ++i) redact::register_secret(fmt::format("secret-{:06}", i));
  EXPECT_EQ(s(longest), "[redacted]");
  redact::register_secret("one-more-secret");
  EXPECT_EQ(s(longest), longest);
  EXPECT_EQ(s("secret-000000"), "[redacted]");
}

TEST_F(Redact, TokenPrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"share bst2.aZ09-_~/=, done", "share bst2.[redacted], done"},
      {"xbst2.abc", "xbst2.abc"},
      {"ends bst2.", "ends bst2."},
      {"bst2.[redacted] again", "bst2.[redacted] again"},
      {"k=bmk_abc+def:1 bot1.x", "k=bmk_[redacted] bot1.[redacted]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(s(in), want) << in;
}

TEST_F(Redact, UrlUserInfo) {
  EXPECT_EQ(s("repo s3://key:pw@host.example/bucket/x"), "repo s3://[redacted]@host.example/bucket/x");
  EXPECT_EQ(s("see https://host/a@b"), "see https://host/a@b");
  EXPECT_EQ(redact::replace_url_userinfo("ftp://u@h", ""), "ftp://h");
  EXPECT_EQ(redact::replace_url_userinfo("ftp://[redacted]@h", "[redacted]"), std::nullopt);
  EXPECT_EQ(redact::replace_url_userinfo("no url", "x"), std::nullopt);
}

TEST_F(Redact, KeyValuePairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"password=hunter2 next", "password=[redacted] next"},
      {"password: missing", "password: missing"},
      {"password=missing", "password=[redacted]"},
      {R"({"token": "two words"})", R"({"token": "[redacted]"})"},
      {R"(secret: Some("a)b") tail)", "secret: [redacted] tail"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"the bearer", "the bearer"},
      {"Bearer", "Bearer"},
      {"xpassword=abc", "xpassword=abc"},
      {"db_password=abc", "db_password=[redacted]"},
      {"passwords = a1;b", "passwords = [redacted];b"},
      {"token_file: /etc/x", "token_file: [redacted]"},
      {"secret=[redacted]", "secret=[redacted]"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(s(in), want) << in;
}

TEST_F(Redact, HexKeys) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  std::string hex = hex::encode(key);
  EXPECT_EQ(s("key " + hex), "key " + hex);
  redact::register_key(key);
  redact::register_key(std::span<const uint8_t>(key, 31));  // ignored
  EXPECT_EQ(s("key " + hex + "."), "key [redacted].");
  EXPECT_EQ(s("key x" + hex), "key x" + hex);
  EXPECT_EQ(s("k " + hex + "0"), "k " + hex + "0");
  EXPECT_EQ(s("k " + hex.substr(1)), "k " + hex.substr(1));
  std::string other(64, 'c');
  EXPECT_EQ(s("0123456789abcdef." + other), "0123456789abcdef.[redacted]");
  EXPECT_EQ(s("123456789abcdef." + other), "123456789abcdef." + other);
}

TEST_F(Redact, RecoveryWordRuns) {
  const std::string twelve = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  const std::string eleven = "abandon ability able about above absent absorb abstract absurd abuse access";
  EXPECT_EQ(s(twelve), "[redacted]");
  EXPECT_EQ(s(eleven), eleven);
  EXPECT_EQ(s("(" + twelve + "), 42"), "([redacted]), 42");
  EXPECT_EQ(s("abandon ability able , about above absent absorb abstract absurd abuse access accident"),
            "[redacted]");
  std::string capital = "abandon ability able about above Absent absorb abstract absurd abuse access accident";
  EXPECT_EQ(s(capital), capital);
}

TEST_F(Redact, FieldNames) {
  for (const char* yes : {"API_TOKEN", "recovery_words", "pin", "signing_key_hex", "Vault_Key", "MASTER", "privateKey",
                          "key_hex"})
    EXPECT_TRUE(redact::secret_field(yes)) << yes;
  for (const char* no : {"pins", "key", "name", "", "ey_hex"}) EXPECT_FALSE(redact::secret_field(no)) << no;
}

TEST_F(Redact, ConfigDocument) {
  EXPECT_EQ(redact::redact_config_json("not json"), R"({"config": "unreadable; left out of the bundle"})");
  std::string in = R"({"storages": [{"access_key_id": null, "secret_access_key": "s"}],
    "restic": {"repository": "rest:https://u:p@host/r", "password": "pw", "env_file": null},
    "password": "kept outside restic"})";
  EXPECT_EQ(redact::redact_config_json(in),
            "{\n  \"storages\": [\n    {\n      \"access_key_id\": null,\n      \"secret_access_key\": \"[redacted]\"\n"
            "    }\n  ],\n  \"restic\": {\n    \"repository\": \"rest:https://[redacted]@host/r\",\n"
            "    \"password\": \"[redacted]\",\n    \"env_file\": null\n  },\n  \"password\": \"kept outside restic\"\n}");
}

TEST_F(Redact, ScrubBodyLeavesTheHead) {
  std::string head = "2026-03-01T09:15:02.041Z INFO  cli[48213/main] brimlo::x::password_check: ";
  EXPECT_EQ(scrub_body(head + "password=abc").str(), head + "password=[redacted]");
  EXPECT_TRUE(scrub_body(head + "fine").borrowed());
  EXPECT_EQ(scrub_body("no head password=abc").str(), "no head password=[redacted]");
}

TEST_F(Redact, Cuts) {
  EXPECT_EQ(redact::apply_cuts("abcdefgh", {{4, 6}, {1, 3}, {2, 5}, {1, 2}}), "a[redacted][redacted][redacted][redacted]gh");
  EXPECT_EQ(redact::apply_cuts("abc", {}), "abc");
}

}  // namespace
}  // namespace brimlo::logging
