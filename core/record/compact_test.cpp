#include "core/record/compact.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/testdata.h"

namespace brimlo::compact {
namespace {

using brimlo::testing::unhex;

TEST(Compact, WritesMinimalVarintsAndZigzag) {
  struct Case {
    uint64_t v;
    const char* hex;
  };
  for (auto [v, hex] : std::initializer_list<Case>{{0, "00"},
                                                   {1, "01"},
                                                   {127, "7f"},
                                                   {128, "8001"},
                                                   {300, "ac02"},
                                                   {65535, "ffff03"},
                                                   {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"}}) {
    Writer w;
    w.u64(v);
    EXPECT_EQ(w.view(), unhex(hex)) << v;
    Reader r(w.view());
    EXPECT_EQ(*r.u64(), v);
    EXPECT_TRUE(r.done());
  }
  Writer w;
  w.i64(0);
  w.i64(-1);
  w.i64(1);
  w.i64(-2);
  w.i16(std::numeric_limits<int16_t>::min());
  w.i64(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(testing::to_hex(w.view()).substr(0, 14), "00010203ffff03");
  Reader r(w.view());
  EXPECT_EQ(*r.i64(), 0);
  EXPECT_EQ(*r.i64(), -1);
  EXPECT_EQ(*r.i64(), 1);
  EXPECT_EQ(*r.i64(), -2);
  EXPECT_EQ(*r.i16(), std::numeric_limits<int16_t>::min());
  EXPECT_EQ(*r.i64(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(r.done());
}

TEST(Compact, VarintWidthsAndOverflow) {
  // Non-minimal forms within the width are read; overflow and over-width are refused.
  EXPECT_EQ(*Reader(unhex("8000")).u16(), 0);
  EXPECT_EQ(*Reader(unhex("808000")).u16(), 0);
  EXPECT_EQ(Reader(unhex("80808000")).u16().error().message(), "varint does not end within 3 bytes");
  EXPECT_EQ(Reader(unhex("808004")).u16().error().message(), "varint overflows u16");
  EXPECT_EQ(*Reader(unhex("ffffffff0f")).u32(), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(Reader(unhex("ffffffff1f")).u32().error().message(), "varint overflows u32");
  EXPECT_EQ(Reader(unhex("ffffffffffffffffff02")).u64().error().message(), "varint overflows u64");
  EXPECT_EQ(Reader(unhex("ffffffffffffffffff8100")).u64().error().message(), "varint does not end within 10 bytes");
  EXPECT_EQ(*Reader(unhex("80808080808080808000")).u64(), 0u);
  EXPECT_EQ(Reader(unhex("8080808080808080808000")).u64().error().message(), "varint does not end within 10 bytes");
  EXPECT_EQ(Reader(unhex("80")).u64().error().message(), "unexpected end of input");
  EXPECT_EQ(Reader(unhex("ffff07")).i16().error().message(), "varint overflows i16");
}

TEST(Compact, RoundTripsEveryFieldType) {
  Writer w;
  w.u8(200);
  w.u16(65535);
  w.u32(70000);
  w.boolean(true);
  w.option(false);
  w.option(true);
  w.i32(-5);
  w.variant(3);
  w.bytes(std::vector<uint8_t>{1, 2, 3});
  w.text("grüße");
  w.raw(std::array<uint8_t, 4>{9, 8, 7, 6});
  w.length(2);
  w.u64(1);
  w.u64(2);
  Reader r(w.view());
  EXPECT_EQ(*r.u8(), 200);
  EXPECT_EQ(*r.u16(), 65535);
  EXPECT_EQ(*r.u32(), 70000u);
  EXPECT_TRUE(*r.boolean());
  EXPECT_FALSE(*r.option());
  EXPECT_TRUE(*r.option());
  EXPECT_EQ(*r.i32(), -5);
  EXPECT_EQ(*r.variant(), 3u);
  EXPECT_EQ(*r.bytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(*r.text(), "grüße");
  EXPECT_EQ((*r.array<4>()), (std::array<uint8_t, 4>{9, 8, 7, 6}));
  EXPECT_EQ(*r.length(), 2u);
  EXPECT_EQ(*r.u64(), 1u);
  EXPECT_EQ(*r.u64(), 2u);
  EXPECT_TRUE(r.done());
}

TEST(Compact, RefusesBadBytesBeforeAllocating) {
  EXPECT_EQ(Reader(unhex("02")).boolean().error().message(), "invalid bool byte 2");
  EXPECT_EQ(Reader(unhex("05")).option().error().message(), "invalid option byte 5");
  EXPECT_EQ(Reader(unhex("02c328")).text().error().message(), "text is not valid UTF-8");
  EXPECT_EQ(Reader(unhex("04eda080")).text().error().message(), "length 4 is more than the 3 bytes that remain can hold");
  EXPECT_EQ(Reader(unhex("03eda080")).text().error().message(), "text is not valid UTF-8");  // a surrogate
  // A length of 2^64 - 1 is refused against what remains, before any allocation.
  EXPECT_EQ(Reader(unhex("ffffffffffffffffff0100")).bytes().error().message(),
            "length 18446744073709551615 is more than the 1 bytes that remain can hold");
  // A count is checked against the smallest size of its elements.
  EXPECT_TRUE(Reader(unhex("0200000000")).length(2).ok());
  EXPECT_FALSE(Reader(unhex("03000000000000")).length(3).ok());
  EXPECT_EQ(Reader(unhex("0102")).array<3>().error().message(), "unexpected end of input");
}

}  // namespace
}  // namespace brimlo::compact
