#include "core/base32.h"

#include <gtest/gtest.h>

namespace brimlo::base32 {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base32, StandardVectorsWithoutPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"f", "MY"},           {"fo", "MZXQ"},          {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (auto [plain, coded] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), coded) << plain;
    auto back = decode(coded);
    ASSERT_TRUE(back.has_value()) << coded;
    EXPECT_EQ(*back, bytes_of(plain));
  }
}

TEST(Base32, RoundTripsEveryLength) {
  std::vector<uint8_t> data;
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(decode(encode(data)), data) << n;
    data.push_back(static_cast<uint8_t>(n * 37 + 255));
  }
}

TEST(Base32, RefusesWhatNoBytesEncodeTo) {
  for (const char* bad : {"MY======", "my", "M", "MZX", "MZXW6Y", "MZ", "MZXR", "M1", "MY "}) {
    EXPECT_FALSE(decode(bad).has_value()) << bad;
  }
  // Leftover bits must be zero: "MZ" would carry a set bit after "f".
  EXPECT_TRUE(decode("MY").has_value());
}

}  // namespace
}  // namespace brimlo::base32
