#include "core/record/pad.h"

#include <gtest/gtest.h>

namespace brimlo::record {
namespace {

TEST(Pad, SizeClassesAtTheirEdges) {
  struct Case {
    uint64_t payload;
    SealWith with;
    uint64_t cls;
  };
  for (const auto& c : std::initializer_list<Case>{{0, SealWith::Symmetric, 65'536},
                                                   {65'492, SealWith::Symmetric, 65'536},
                                                   {65'493, SealWith::Symmetric, 131'072},
                                                   {65'532, SealWith::Plain, 65'536},
                                                   {65'533, SealWith::Plain, 131'072},
                                                   {64'372, SealWith::Kem, 65'536},
                                                   {64'373, SealWith::Kem, 131'072},
                                                   {4'194'304 - 65'536 - 44, SealWith::Symmetric, 4'128'768},
                                                   {4'194'304 - 65'536 - 43, SealWith::Symmetric, 4'194'304},
                                                   {4'194'304 - 44, SealWith::Symmetric, 4'194'304},
                                                   {4'194'304 - 43, SealWith::Symmetric, 5'242'880},
                                                   {4'194'304, SealWith::Symmetric, 5'242'880},
                                                   {33'554'388, SealWith::Symmetric, 33'554'432}}) {
    EXPECT_EQ(size_class(c.payload, c.with), c.cls) << c.payload;
    EXPECT_TRUE(is_size_class(c.cls));
  }
  EXPECT_EQ(max_payload(SealWith::Symmetric), 33'554'388u);
  EXPECT_EQ(max_payload(SealWith::Kem), 33'553'268u);
  EXPECT_EQ(max_payload(SealWith::Plain), 33'554'428u);
  EXPECT_FALSE(is_size_class(4'259'840));
  EXPECT_FALSE(is_size_class(33'554'432 + 1'048'576));
}

TEST(Pad, FrameAndUnframe) {
  std::vector<uint8_t> payload(10, 7);
  auto short_frame = frame(payload, 8);
  EXPECT_EQ(short_frame.size(), 14u);
  EXPECT_EQ(short_frame.data()[0], 10);
  auto f = frame(payload, 4096);
  ASSERT_EQ(f.size(), 4096u);
  auto back = unframe(f.span());
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(back->begin(), back->end(), payload.begin(), payload.end()));
  // The fill is random, not zeros.
  auto fill = f.span().subspan(14);
  EXPECT_NE(std::count(fill.begin(), fill.end(), 0), static_cast<long>(fill.size()));
  EXPECT_FALSE(unframe(std::vector<uint8_t>{1, 0, 0}));
  EXPECT_FALSE(unframe(std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_TRUE(unframe(std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace brimlo::record
