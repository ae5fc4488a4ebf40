#include "core/vault/share_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/membership3/devices.h"
#include "core/passphrase.h"
#include "core/share.h"
#include "core/util.h"
#include "core/vault/keys.h"
#include "tests/support/share_codes.h"
#include "tests/support/tempdir.h"

namespace brimlo::vault {
namespace {

using testing::requester_keys;

std::string err(std::string_view text) {
  auto r = ShareRequest::parse(text);
  return r.ok() ? "ok" : r.error().full();
}

TEST(ShareRequestCode, RoundTripsWithAndWithoutName) {
  const auto& k = requester_keys();
  std::string bare = ShareRequest::code_of(k.verifying, k.encaps, "");
  EXPECT_EQ(bare.size(), 6406u);
  auto parsed = ShareRequest::parse(bare);
  ASSERT_TRUE(parsed.ok()) << parsed.error().full();
  EXPECT_EQ(parsed->verifying_key, k.verifying);
  EXPECT_EQ(parsed->encaps_key.to_bytes(), k.encaps);
  EXPECT_EQ(parsed->name, "");
  // A name may hold dots; white space around the code and upper-case hex read the same.
  std::string named = ShareRequest::code_of(k.verifying, k.encaps, "Ann B. Smith.jr");
  EXPECT_EQ(ShareRequest::parse(named)->name, "Ann B. Smith.jr");
  std::string shouted = "bsr1." + hex::encode(k.verifying) + "." + hex::encode(k.encaps);
  for (size_t i = 5; i < shouted.size(); ++i) shouted[i] = static_cast<char>(std::toupper(shouted[i]));
  auto again = ShareRequest::parse(" \t" + shouted + ".  Ann \n");
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(again->verifying_key, k.verifying);
  EXPECT_EQ(again->name, "Ann");
}

TEST(ShareRequestCode, RefusesWithItsMessages) {
  const auto& k = requester_keys();
  std::string vk = hex::encode(k.verifying), ek = hex::encode(k.encaps);
  const std::pair<std::string, std::string> cases[] = {
      {"BSR1." + vk + "." + ek, "not a share request code (expected the bsr1. prefix)"},
      {"bsr1." + vk, "this share request code is from an older version of Brimlo: ask for a new one"},
      {"bsr1.00ff." + ek, "this share request code is from an older version of Brimlo: ask for a new one"},
      {"bsr1.zz." + ek, "the request code is damaged"},
      {"bsr1." + vk + ".0g", "the request code is damaged"},
      {"bsr1." + vk + ".00ff", "encapsulation key must be 1216 bytes, got 2"},
      {"bsr1." + vk + "." + ek + ".a\tb", "a name cannot hold control, invisible or direction-changing characters (found U+0009)"},
      {"bsr1." + vk + "." + ek + "." + std::string(65, 'n'), "a name has at most 64 characters"},
      {"brimlo://pair?c=123456789", "this is a pair link, not a share request code"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(err(text), message) << text.substr(0, 40);
}

TEST(ShareRequestCode, CarriesTheFingerprintAndTheDeviceId) {
  const auto& k = requester_keys();
  auto parsed = ShareRequest::parse(ShareRequest::code_of(k.verifying, k.encaps, "Ann"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->fingerprint, share::fingerprint(k.verifying, k.encaps, "Ann"));
  EXPECT_EQ(parsed->device_id, membership3::device_id(*crypto::VerifyingKey::from_bytes(k.verifying)));
}

constexpr std::string_view kPass = "correct horse battery";

std::string file_text(const std::filesystem::path& p) { return env::read_file(p).value(); }

// The whole life of a request: made on the receiving device, its code read on the
// owner's, re-sealed only when it changes, opened for its keys, then cleared.
TEST(ShareRequestFile, CodeRoundTripsBetweenTwoDeviceDirectories) {
  testing::TempDir t;
  const auto dir = t.path() / "receiver" / "device";
  EXPECT_EQ(ShareRequest::code_for_named(dir, std::nullopt, "short").error().full(),
            "the passphrase must be at least 12 characters long");
  EXPECT_EQ(ShareRequest::load(dir, kPass).error().full(),
            "no share request in " + dir.string() +
                ": run `brimlo share request` there first and give its code to the owner");

  auto code = ShareRequest::code_for_named(dir, std::string("  Ann "), kPass);
  ASSERT_TRUE(code.ok()) << code.error().full();
  const std::string sealed = file_text(dir / kShareRequestFile);
  EXPECT_EQ(*ShareRequest::code_for_named(dir, std::nullopt, kPass), *code);  // unchanged: not re-sealed
  EXPECT_EQ(*ShareRequest::code_for_named(dir, std::string("Ann"), kPass), *code);
  EXPECT_EQ(file_text(dir / kShareRequestFile), sealed);

  // The owner's side reads the code; both sides see the same words and device.
  auto parsed = ShareRequest::parse(*code);
  ASSERT_TRUE(parsed.ok()) << parsed.error().full();
  EXPECT_EQ(parsed->name, "Ann");
  EXPECT_EQ(*ShareRequest::fingerprint_for(dir, kPass), parsed->fingerprint);
  auto keys = ShareRequest::device_keys(dir, kPass);
  ASSERT_TRUE(keys.ok()) << keys.error().full();
  EXPECT_EQ(keys->name, "Ann");
  EXPECT_EQ(keys->decaps.public_key().to_bytes(), parsed->encaps_key.to_bytes());
  EXPECT_EQ(membership3::device_id(keys->signing.verifying_key()), parsed->device_id);

  // A new name keeps the keys and re-seals with new parameters.
  auto renamed = ShareRequest::code_for_named(dir, std::string("Bea"), kPass);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->substr(0, code->size() - 3), code->substr(0, code->size() - 3));
  EXPECT_TRUE(renamed->ends_with(".Bea"));
  EXPECT_NE(file_text(dir / kShareRequestFile), sealed);
  EXPECT_FALSE(ShareRequest::code_for_named(dir, std::string("a\tb"), kPass).ok());

  EXPECT_EQ(std::string(ShareRequest::load(dir, "another passphrase").error().message()),
            "the share request did not open: wrong passphrase (the one given to `brimlo share request`) or damaged file");
  ShareRequest::clear(dir);
  ShareRequest::clear(dir);  // nothing left: silent
  EXPECT_FALSE(std::filesystem::exists(dir / kShareRequestFile));
}

TEST(ShareRequestFile, SealedUnderAPassphraseKeyWithNoVaultOrDeviceBound) {
  testing::TempDir t;
  ShareRequest request{"x25519+ml-kem-768", SecretText(std::string(192, 'a')), SecretText(), "Ann"};
  ASSERT_TRUE(request.save(t.path(), kPass).ok());
  auto file = util::read_json<KeyFile>(t.path() / kShareRequestFile);
  ASSERT_TRUE(file.ok());
  const auto aad = crypto::aad_for_format(3, "share-request", {});
  EXPECT_EQ(aad.size(), 44u);
  auto key = crypto::passphrase_key(kPass, file->params);
  auto plain = crypto::decrypt(key->bytes(), aad, *hex::decode(file->blob_hex));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            R"({"kem_alg":"x25519+ml-kem-768","secret_hex":")" + std::string(192, 'a') + R"(","signing_hex":"","name":"Ann"})");
}

TEST(ShareRequestFile, AnOldClearTextRequestIsSealedOnFirstLoad) {
  testing::TempDir t;
  const SecretBytes secret = kem::DecapsKey::generate().to_bytes();
  const std::string secret_hex = hex::encode(secret.span());
  // The array form of earlier versions, without a signing key.
  ASSERT_TRUE(util::write_atomic(t.path() / kLegacyShareRequestFile,
                                 R"(["x25519+ml-kem-768",")" + secret_hex + R"("])")
                  .ok());
  EXPECT_EQ(ShareRequest::load_opt(t.path(), "short").error().full(), "the passphrase must be at least 12 characters long");
  auto loaded = ShareRequest::load_opt(t.path(), kPass);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->secret_hex.view(), secret_hex);
  EXPECT_TRUE((*loaded)->signing_hex.empty());
  EXPECT_FALSE(std::filesystem::exists(t.path() / kLegacyShareRequestFile));
  ASSERT_TRUE(std::filesystem::exists(t.path() / kShareRequestFile));

  // A signing key is added when the code is asked for; the KEM key stays.
  auto code = ShareRequest::code_for_named(t.path(), std::nullopt, kPass);
  ASSERT_TRUE(code.ok()) << code.error().full();
  auto again = ShareRequest::load(t.path(), kPass);
  EXPECT_EQ(again->secret_hex.view(), secret_hex);
  EXPECT_EQ(again->signing_hex.view().size(), 128u);
}

TEST(ShareRequestFile, JsonFormAndKeyChecks) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"kem_alg":"k","secret_hex":"00","other":1})", nullptr},
      {R"(["k","00","",""])", nullptr},
      {R"({"kem_alg":"k"})", "missing field `secret_hex`"},
      {R"({"kem_alg":"k","secret_hex":"00","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"kem_alg":"k","secret_hex":7})", "invalid type: integer `7`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct ShareRequest"},
  };
  for (const auto& c : cases) {
    auto r = ShareRequest::from_json(*json::parse(c.json));
    if (c.error) EXPECT_EQ(r.ok() ? "ok" : r.error().full(), c.error) << c.json;
    else EXPECT_TRUE(r.ok()) << c.json << ": " << r.error().full();
  }
  ShareRequest unnamed{"k", SecretText(std::string("00")), SecretText(), ""};
  EXPECT_EQ(json::compact(unnamed.to_json()), R"({"kem_alg":"k","secret_hex":"00","signing_hex":""})");

  const SecretBytes signing = crypto::SigningKey::generate().to_bytes();
  ShareRequest short_secret{"k", SecretText(std::string("00")), SecretText(hex::encode(signing.span())), ""};
  EXPECT_EQ(short_secret.keys().error().full(), "decapsulation key must be 96 bytes");
}

}  // namespace
}  // namespace brimlo::vault
