#include "cli/min_free.h"

#include <gtest/gtest.h>

namespace brimlo::cli {
namespace {

TEST(MinFreeArg, DefaultWordsAndValues) {
  const struct {
    std::string text;
    std::optional<MinFree> want;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" Default ", std::nullopt},
      {"DEFAULT", std::nullopt},
      {"default", std::nullopt},
      {" 10GB ", MinFree::bytes(10'000'000'000)},
      {"2,5 %", MinFree::percent(250)},
  };
  for (const auto& c : cases) {
    auto got = min_free_arg(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().full();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(MinFreeArg, RefusalIsTheParsersOwn) {
  for (const char* text : {"lots", "defaults", "60%"}) {
    auto got = min_free_arg(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().full(), MinFree::parse(text).error().full()) << text;
  }
}

TEST(MinFreeText, SetValueOrTheDefault) {
  EXPECT_EQ(min_free_text(std::nullopt), "5 % (the default)");
  EXPECT_EQ(min_free_text(MinFree::percent(500)), "5 %");
  EXPECT_EQ(min_free_text(MinFree::bytes(10'000'000'000)), "10.0 GB");
}

}  // namespace
}  // namespace brimlo::cli
