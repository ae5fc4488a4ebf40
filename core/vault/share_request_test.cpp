#include "core/vault/share_request.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/share_codes.h"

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

}  // namespace
}  // namespace brimlo::vault
