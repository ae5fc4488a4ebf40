#include "core/share.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/crypto.h"
#include "core/fingerprint.h"
#include "core/labels.h"

namespace brimlo::share {
namespace {

TEST(ShareRole, ParsesTheUsualSpellings) {
  struct Case {
    const char* text;
    ShareRole::Value role;
  };
  for (const Case& c : {Case{"ro", ShareRole::Viewer}, {" Read-Only \t", ShareRole::Viewer}, {"READ", ShareRole::Viewer},
                        {"viewer", ShareRole::Viewer}, {"RW", ShareRole::Editor}, {"write", ShareRole::Editor},
                        {"Editor", ShareRole::Editor}, {"read-write", ShareRole::Editor}}) {
    auto r = ShareRole::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->value, c.role) << c.text;
  }
  for (const char* bad : {" Owner ", "", "read only", "éditor"}) EXPECT_FALSE(ShareRole::parse(bad)) << bad;
  EXPECT_EQ(ShareRole::parse(" Owner ").error().full(), "unknown role owner: use viewer or editor");
}

TEST(ShareFingerprint, IsTheWordsOfTheLengthPrefixedParts) {
  const std::vector<uint8_t> vk(1984, 0x11), ek(1216, 0x22);
  const std::string name = "Ann";

  // By hand: every part length-prefixed, derived under the share-request context.
  std::vector<uint8_t> material;
  for (const std::span<const uint8_t> part :
       {std::span<const uint8_t>(vk), std::span<const uint8_t>(ek),
        std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size())}) {
    const uint32_t n = static_cast<uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) material.push_back(static_cast<uint8_t>(n >> (8 * i)));
    material.insert(material.end(), part.begin(), part.end());
  }
  std::array<uint8_t, 32> hash{};
  crypto::blake3_derive(labels::kShareRequestFingerprint, material, hash);
  const std::string words = fingerprint(vk, ek, name);
  EXPECT_EQ(words, fingerprint::words(hash));

  EXPECT_EQ(fingerprint(vk, ek, " \u00a0Ann\n"), words);  // surrounding white space is not part of the name
  EXPECT_NE(fingerprint(vk, ek, "Anne"), words);
  EXPECT_NE(fingerprint(ek, vk, name), words);  // order matters
  // Moving a byte from one part to the next changes the words: the parts are length-prefixed.
  const std::vector<uint8_t> vk2(vk.begin(), vk.end() - 1);
  std::vector<uint8_t> ek2{0x11};
  ek2.insert(ek2.end(), ek.begin(), ek.end());
  EXPECT_NE(fingerprint(vk2, ek2, name), words);
}

TEST(ShareFingerprint, MatchingIgnoresSeparatorsAndCase) {
  const std::string expected = "abandon ability able about above absent";
  for (const char* typed : {"abandon ability able about above absent", "Abandon-ABILITY,able  about\tabove absent.",
                            "  abandon,,ability--able about above absent  "})
    EXPECT_TRUE(fingerprint_matches(expected, typed)) << typed;
  for (const char* typed : {"abandon ability able about above", "abandon ability able about above absent absorb",
                            "ability abandon able about above absent", ""})
    EXPECT_FALSE(fingerprint_matches(expected, typed)) << typed;
  EXPECT_FALSE(fingerprint_matches("", ""));
  EXPECT_FALSE(fingerprint_matches(" -,. ", " -,. "));
}

}  // namespace
}  // namespace brimlo::share
