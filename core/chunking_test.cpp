#include "core/chunking.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/hex.h"
#include "tests/support/jitter_reader.h"
#include "tests/support/testdata.h"

namespace brimlo::chunking {
namespace {

class FailingReader final : public io::Reader {
 public:
  Result<size_t> read(std::span<uint8_t>) override { return Error("disk on fire"); }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<size_t> lengths(std::unique_ptr<io::Reader> r, const ChunkerParams& p) {
  auto c = Chunker::make(std::move(r), p);
  EXPECT_TRUE(c.ok());
  std::vector<size_t> out;
  while (auto item = c->next()) {
    EXPECT_TRUE(item->ok());
    out.push_back((*item)->size());
  }
  return out;
}

// The cut rule written out plainly over the whole input, as an independent reference.
std::vector<size_t> reference(const std::vector<uint8_t>& data, const ChunkerParams& p) {
  auto gear = gear_table(p);
  std::vector<size_t> out;
  size_t pos = 0;
  unsigned f = static_cast<unsigned>(std::countr_zero(p.avg));
  unsigned k = f >= 3 ? f - 1 : 1;
  while (pos < data.size()) {
    size_t lim = std::min<size_t>(data.size() - pos, p.max), len = lim;
    if (lim > p.min) {
      uint64_t h = 0;
      for (size_t i = p.min; i < lim; ++i) {
        h = 2 * h + gear[data[pos + i]];
        bool cut = i < p.avg ? h <= (0x7fffffffffffffffULL >> f) : (h >> (64 - k)) == 0;
        if (cut) {
          len = i + 1;
          break;
        }
      }
    }
    out.push_back(len);
    pos += len;
  }
  return out;
}

ChunkerParams small(uint8_t key_byte) {
  ChunkerParams p;
  p.key.fill(key_byte);
  p.min = 2048;
  p.avg = 8192;
  p.max = 32768;
  return p;
}

TEST(Chunker, GearTableAgreesWithB3sum) {
  ChunkerParams p;
  for (size_t i = 0; i < 32; ++i) p.key[i] = static_cast<uint8_t>(i);
  auto dir = std::filesystem::temp_directory_path() / ("brimlo-gear-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "key", std::ios::binary).write(reinterpret_cast<const char*>(p.key.data()), 32);
  std::ofstream(dir / "in", std::ios::binary) << "brimlo gear table";
  auto out = brimlo::testing::run_capture("b3sum --no-names --keyed --length 2048 " + (dir / "in").string() +
                                          " < " + (dir / "key").string());
  std::filesystem::remove_all(dir);
  auto bytes = brimlo::testing::unhex(out.substr(0, 4096));
  auto t = gear_table(p);
  for (size_t i = 0; i < 256; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | bytes[i * 8 + static_cast<size_t>(b)];
    ASSERT_EQ(t[i], v) << i;
  }
}

TEST(Chunker, BoundariesFollowTheRuleWhateverTheReadSizes) {
  auto data = random_bytes(3 << 20, 7);
  auto p = small(1);
  auto want = reference(data, p);
  EXPECT_GT(want.size(), 100u);
  EXPECT_EQ(lengths(std::make_unique<io::SpanReader>(data), p), want);
  for (uint32_t seed : {1u, 2u, 3u}) {
    auto jitter = std::make_unique<testing::JitterReader>(std::make_unique<io::SpanReader>(data), seed);
    EXPECT_EQ(lengths(std::move(jitter), p), want);
  }
  // Another key cuts elsewhere.
  EXPECT_NE(lengths(std::make_unique<io::SpanReader>(data), small(2)), want);
  // min = avg: only the looser test applies.
  auto q = small(1);
  q.min = q.avg;
  EXPECT_EQ(lengths(std::make_unique<io::SpanReader>(data), q), reference(data, q));
}

TEST(Chunker, EdgeShapes) {
  auto p = small(1);
  std::vector<uint8_t> empty;
  EXPECT_TRUE(lengths(std::make_unique<io::SpanReader>(empty), p).empty());
  auto shortish = random_bytes(1000, 1);
  EXPECT_EQ(lengths(std::make_unique<io::SpanReader>(shortish), p), std::vector<size_t>{1000});
  auto q = p;
  q.min = q.avg = q.max = 4096;
  auto data = random_bytes(10000, 2);
  EXPECT_EQ(lengths(std::make_unique<io::SpanReader>(data), q), (std::vector<size_t>{4096, 4096, 1808}));
  // A long run of zeros has no boundary: chunks of exactly max.
  std::vector<uint8_t> zeros(100000, 0);
  auto z = lengths(std::make_unique<io::SpanReader>(zeros), p);
  ASSERT_GE(z.size(), 3u);
  EXPECT_EQ(z[0], p.max);
  EXPECT_EQ(z[1], p.max);
}

TEST(Chunker, RefusesBadParamsAndPassesReadErrors) {
  const std::string msg = "chunker params need 0 < min <= avg <= max and avg a power of two";
  auto bad = [](uint64_t min, uint64_t avg, uint64_t max) {
    ChunkerParams p;
    p.min = min;
    p.avg = avg;
    p.max = max;
    return p;
  };
  for (const auto& p : {bad(1, 3 << 20, 4 << 20), bad(0, 1 << 20, 4 << 20), bad(2 << 20, 1 << 20, 4 << 20),
                        bad(1, 1 << 20, 1 << 19)}) {
    auto c = Chunker::make(std::make_unique<FailingReader>(), p);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().full(), msg);
  }
  EXPECT_EQ(ChunkerParams(), ChunkerParams());
  auto c = Chunker::make(std::make_unique<FailingReader>(), small(1));
  auto item = c->next();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->error().full(), "disk on fire");
}

}  // namespace
}  // namespace brimlo::chunking
