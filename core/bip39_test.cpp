#include <gtest/gtest.h>

#include <fstream>

#include "core/bip39.h"
#include "tests/support/testdata.h"

namespace brimlo {
namespace {

TEST(Bip39, MatchesThePublishedList) {
  std::ifstream in(testing::testdata_path("bip39_english.txt"));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ASSERT_EQ(words.size(), 2048u);
  auto list = bip39::english();
  ASSERT_EQ(list.size(), 2048u);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(list[i], words[i]) << i;
  EXPECT_TRUE(bip39::is_english_word("zoo"));
  EXPECT_FALSE(bip39::is_english_word("Zoo"));
  EXPECT_FALSE(bip39::is_english_word("brimlo"));
}

}  // namespace
}  // namespace brimlo
