#include "core/record/body.h"

#include <gtest/gtest.h>

#include "core/record/writer.h"
#include "tests/support/record_fakes.h"

namespace brimlo::record {
namespace {

std::vector<uint8_t> compressed(size_t zeros) {
  return RecordWriter::compress(std::vector<uint8_t>(zeros, 0)).value();
}

TEST(RecordBody, DecompressionStopsAtItsCap) {
  // 64 MiB of zeros compress to a few KiB; a 1 MiB cap stops after one byte more.
  auto bomb = compressed(64 << 20);
  ASSERT_LT(bomb.size(), 8192u);
  auto r = decompress_limited(bomb, 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "body larger than a record may be");
  EXPECT_EQ(decompress_limited(compressed(1 << 20), 1 << 20).value().size(), size_t{1} << 20);
  EXPECT_EQ(decompress_limited(compressed(0), 0).value().size(), 0u);
  EXPECT_TRUE(decompress_limited({}, 10).value().empty());
}

TEST(RecordBody, DecodeRefusals) {
  using testing::NoteBody;
  auto debug = [](std::span<const uint8_t> joined) {
    auto b = decode_body_limited<NoteBody>(joined);
    return b.ok() ? std::string("ok") : b.refusal().debug();
  };
  compact::Writer w;
  NoteBody{}.encode(w);
  auto good = RecordWriter::compress(w.view()).value();
  EXPECT_EQ(debug(good), "ok");
  auto cut = good;
  cut.pop_back();
  EXPECT_EQ(debug(cut), "BadBody(zstd: the compressed body ends in the middle of a frame)");
  EXPECT_EQ(debug(std::vector<uint8_t>{1, 2, 3, 4}), "BadBody(zstd: Unknown frame descriptor)");
  w.u8(9);
  EXPECT_EQ(debug(RecordWriter::compress(w.view()).value()), "BadBody(1 bytes after the body)");
  // A count larger than the bytes that follow is refused before anything is reserved.
  compact::Writer huge;
  huge.text("");
  huge.length(uint64_t{1} << 60);
  EXPECT_EQ(debug(RecordWriter::compress(huge.view()).value()),
            "BadBody(length 1152921504606846976 is more than the 0 bytes that remain can hold)");
}

}  // namespace
}  // namespace brimlo::record
