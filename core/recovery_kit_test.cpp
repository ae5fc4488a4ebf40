// Recovery words from a key and back, key checks, and the kit that prints them.
#include "core/recovery_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/recovery_words.h"

namespace brimlo::recovery {
namespace {

// The words of the grid that follows `heading` in a kit, joined by spaces.
std::string grid_words(const std::string& kit, std::string_view heading) {
  size_t at = kit.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  if (at == std::string::npos) return "";
  at = kit.find('\n', at) + 1;
  std::string words;
  for (int row = 0; row < 6; ++row) {
    const size_t end = kit.find('\n', at);
    std::string line = kit.substr(at, end - at);
    at = end + 1;
    // Entries are " 1. word" apart by three spaces: keep the words only.
    size_t i = 0;
    while ((i = line.find(". ", i)) != std::string::npos) {
      i += 2;
      const size_t stop = line.find(' ', i);
      if (!words.empty()) words += ' ';
      words += line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
    }
  }
  return words;
}

TEST(RecoveryWords, KeysGoToWordsAndBack) {
  for (int i = 0; i < 20; ++i) {
    const std::string hex = crypto::SecretKey::generate().to_hex();
    auto words = words_from_key(hex);
    ASSERT_TRUE(words.ok()) << words.error().full();
    EXPECT_EQ(std::count(words->view().begin(), words->view().end(), ' '), 23);
    auto back = key_from_words(words->view());
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(back->view(), hex);
    // Upper-case hex names the same key.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(words_from_key(upper)->view(), words->view());
    EXPECT_EQ(*key_check(upper), *key_check(hex));
  }
  // The all-zero key is the first word 23 times and a checksum word.
  const std::string zero(64, '0');
  EXPECT_EQ(words_from_key(zero)->view(),
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
            "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art");
}

TEST(RecoveryWords, KeyTextIsCheckedFirst) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {std::string(63, 'a'), "Odd number of digits"},
      {std::string(62, 'a'), "vault key must be 32 bytes"},
      {std::string(66, 'a'), "vault key must be 32 bytes"},
      {"g" + std::string(63, 'a'), "Invalid character 'g' at position 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto words = words_from_key(c.text);
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error().full(), c.message);
    auto check = key_check(c.text);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().full(), c.message);
  }
}

TEST(RecoveryWords, KeyChecksAreShortAndTellKeysApart) {
  const std::string a = crypto::SecretKey::generate().to_hex();
  const std::string b = crypto::SecretKey::generate().to_hex();
  ASSERT_EQ(key_check(a)->size(), 8u);
  EXPECT_EQ(key_check(a)->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*key_check(a), *key_check(a));
  EXPECT_NE(*key_check(a), *key_check(b));
}

TEST(RecoveryKit, HoldsBothWordSetsOrSaysTheRecoveryWordsAreMissing) {
  const crypto::SecretKey vault = crypto::SecretKey::generate();
  const std::string id = "0123456789abcdef0123456789abcdef";
  {
    auto kit = kit_text(id, 3, vault, crypto::SecretKey::generate());
    ASSERT_TRUE(kit.ok()) << kit.error().full();
    const std::string text(kit->view());
    EXPECT_EQ(text.rfind("BRIMLO RECOVERY KIT\nVault 0123456789abcdef0123456789abcdef\n\nVAULT WORDS (vault key, epoch 3)", 0),
              0u)
        << text;
    EXPECT_EQ(text.find("NOT ON THIS PRINTOUT"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "Keep both word sets on paper or metal, in more than one place, never in a photo or a cloud note.\n"
        "Removing a device changes the vault words (print a new kit then); the recovery words stay.\n"));
    // Four entries a row: " 1. word   2. word   3. word   4. word".
    EXPECT_NE(text.find(" 1. "), std::string::npos);
    EXPECT_NE(text.find("\n 5. "), std::string::npos);
    EXPECT_NE(text.find("   24. "), std::string::npos);
    EXPECT_EQ(key_from_words(grid_words(text, "VAULT WORDS"))->view(), vault.to_hex());
    EXPECT_NE(text.find("Key check: " + *key_check(vault.to_hex()) + "\n\nRECOVERY WORDS: with the vault words"),
              std::string::npos);
  }
  {
    const std::optional<crypto::SecretKey> recovery = crypto::SecretKey::generate();
    auto kit = kit_text(id, 0, vault, recovery);
    ASSERT_TRUE(kit.ok());
    const std::string text(kit->view());
    EXPECT_EQ(key_from_words(grid_words(text, "RECOVERY WORDS"))->view(), recovery->to_hex());
    EXPECT_NE(text.find("Key check: " + *key_check(recovery->to_hex()) + "\n\nKeep both"), std::string::npos);
  }
  {
    auto kit = kit_text(id, 0, vault, std::nullopt);
    ASSERT_TRUE(kit.ok());
    EXPECT_NE(kit->view().find("RECOVERY WORDS: NOT ON THIS PRINTOUT. The vault words alone restore no file content.\n"
                               "Keep the kit that `brimlo init` printed"),
              std::string::npos);
    EXPECT_EQ(kit->view().find("RECOVERY WORDS: with"), std::string::npos);
  }
}

}  // namespace
}  // namespace brimlo::recovery
