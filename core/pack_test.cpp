#include "core/pack.h"

#include <gtest/gtest.h>

#include <random>

namespace brimlo::pack {
namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Pack, MethodChoice) {
  std::vector<uint8_t> small(63, 0);
  EXPECT_EQ(pack(small)[0], kStored);
  std::vector<uint8_t> zeros(64, 0);
  auto z = pack(zeros);
  EXPECT_EQ(z[0], kZstd);
  EXPECT_EQ(*unpack(z, 64), zeros);
  // The probe decides: random first 64 KiB, compressible rest, is stored.
  auto mixed = random_bytes(65536, 1);
  mixed.resize(1 << 20, 'a');
  EXPECT_EQ(pack(mixed)[0], kStored);
  auto text = std::vector<uint8_t>(200000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("lorem ipsum dolor "[i % 18]);
  auto t = pack(text);
  EXPECT_EQ(t[0], kZstd);
  EXPECT_EQ(*unpack(t, text.size()), text);
}

TEST(Pack, UnpackRefusals) {
  auto z = pack(std::vector<uint8_t>(1000, 7));
  const std::pair<Result<std::vector<uint8_t>>, std::string> cases[] = {
      {unpack({}, 0), "empty chunk payload"},
      {unpack(std::vector<uint8_t>{0, 1, 2}, 3), "chunk length 2 does not match the manifest (3)"},
      {unpack(std::vector<uint8_t>{1, 1, 2}, 16777217), "chunk of 16777217 bytes is larger than any chunk can be"},
      {unpack(std::vector<uint8_t>{9}, 0), "unknown chunk packing method 9"},
      {unpack(z, 999), "chunk decompression failed: output exceeds the expected length"},
      {unpack(z, 1001), "chunk length 1000 does not match the manifest (1001)"},
  };
  for (const auto& [r, msg] : cases) {
    ASSERT_FALSE(r.ok()) << msg;
    EXPECT_EQ(r.error().full(), msg);
  }
  auto bad = unpack(std::vector<uint8_t>{1, 1, 2}, 16777216);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().full().starts_with("chunk decompression failed: ")) << bad.error().full();
}

}  // namespace
}  // namespace brimlo::pack
