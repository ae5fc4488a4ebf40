#include "core/blockmap/record.h"

#include <gtest/gtest.h>

#include <functional>

namespace brimlo::blockmap {
namespace {

Hash32 h(uint8_t b) {
  Hash32 out;
  out.fill(b);
  return out;
}

BlockMap sample() {
  BlockMap b;
  b.folder.fill(0x11);
  b.device.fill(0x22);
  b.seq = 3;
  b.clock = 9;
  b.base = 2;
  b.prev = h(7);
  b.packs = {{h(1), 0}, {h(2), 5}};
  b.entries = {{h(3), h(4), 0, 0, 41, 1, 1, 0}, {h(5), h(6), 1, 1000, 16'777'257, 16'777'216, 2, 1}};
  b.marks = {{h(3), h(1), 0, 1}, {h(5), h(2), 1000, 3}};
  return b;
}

std::string limits(const BlockMap& b, uint16_t parts = 1) {
  auto st = b.check_limits(parts);
  return st.ok() ? "" : st.error().full();
}

TEST(BlockMapRecord, RoundTripsAndRefusesTrailingBytes) {
  const BlockMap b = sample();
  compact::Writer w;
  b.encode(w);
  compact::Reader r(w.view());
  auto back = BlockMap::decode(r);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_TRUE(r.done());
  EXPECT_EQ(*back, b);

  auto bytes = w.take();
  bytes.push_back(0);
  bytes.push_back(0);
  compact::Reader r2(bytes);
  auto again = BlockMap::decode(r2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->take_tail(r2).error().full(), "2 bytes after the body");
}

TEST(BlockMapRecord, DecodingRefusesCountsTheBytesCannotHold) {
  BlockMap b = sample();
  compact::Writer w;
  b.encode(w);
  auto bytes = w.take();
  bytes.erase(bytes.end() - 10, bytes.end());
  compact::Reader r(bytes);
  EXPECT_FALSE(BlockMap::decode(r).ok());
}

TEST(BlockMapRecord, Limits) {
  struct Case {
    std::function<void(BlockMap&)> change;
    std::string error;
    uint16_t parts = 1;
  };
  const Case cases[] = {
      {[](BlockMap&) {}, ""},
      {[](BlockMap& b) { b.seq = 0, b.base = 0; }, "base 0 of record 0"},
      {[](BlockMap& b) { b.base = 0; }, "base 0 of record 3"},
      {[](BlockMap& b) { b.seq = 4, b.base = 5; }, "base 5 of record 4"},
      {[](BlockMap& b) { b.seq = 1, b.base = 1; }, "the first record of a stream names a previous one"},
      {[](BlockMap& b) { b.seq = 2, b.prev = {}; }, ""},
      {[](BlockMap& b) { b.packs.resize(65536, b.packs[0]); }, ""},
      {[](BlockMap& b) { b.packs.resize(65537, b.packs[0]); }, "65537 packs, more than 65536"},
      {[](BlockMap& b) { b.entries.resize(4'194'305, b.entries[0]); }, "4194305 entries in 1 parts, more than 4194304 per part", 0},
      {[](BlockMap& b) { b.marks.resize(1'048'577, b.marks[0]); }, "1048577 marks in 1 parts, more than 1048576 per part"},
      {[](BlockMap& b) { b.marks.resize(3'145'728, b.marks[0]); }, "", 3},
      {[](BlockMap& b) { b.marks.resize(3'145'729, b.marks[0]); }, "3145729 marks in 3 parts, more than 1048576 per part", 3},
      {[](BlockMap& b) { b.packs[1].size_class = 6; }, "pack 0202020202020202020202020202020202020202020202020202020202020202 has class 6"},
      {[](BlockMap& b) { b.entries[1].pack_index = 2; }, "an entry names pack 2 of 2"},
      {[](BlockMap& b) { b.entries[0].len = 40; }, "an entry of 40 bytes"},
      {[](BlockMap& b) { b.entries[1].len = 16'777'258, b.entries[1].offset = 0; }, "an entry of 16777258 bytes"},
      {[](BlockMap& b) { b.entries[1].size = 16'777'217; }, "an entry of 16777217 plaintext bytes"},
      {[](BlockMap& b) { b.entries[0].offset = 262'100, b.entries[0].len = 44; }, ""},
      {[](BlockMap& b) { b.entries[0].offset = 262'100, b.entries[0].len = 45; },
       "an entry at 262100 + 45 passes the end of pack 0101010101010101010101010101010101010101010101010101010101010101 "
       "(262144 bytes)"},
      {[](BlockMap& b) { b.entries[0].offset = 0xFFFFFFFF, b.entries[0].len = 0xFFFFFFFF; },
       "an entry at 4294967295 + 4294967295 passes the end of pack "
       "0101010101010101010101010101010101010101010101010101010101010101 (262144 bytes)"},
      {[](BlockMap& b) { b.entries[0].flags = 2; }, "entry flags 0x2"},
      {[](BlockMap& b) { b.marks[1].kind = 0; }, "mark kind 0"},
      {[](BlockMap& b) { b.marks[1].kind = 4; }, "mark kind 4"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    BlockMap b = sample();
    cases[i].change(b);
    EXPECT_EQ(limits(b, cases[i].parts), cases[i].error) << "case " << i;
  }
}

TEST(BlockMapRecord, EnvelopeIsComparedBeforeLimits) {
  BlockMap b = sample();
  b.base = 0;  // would fail the limits
  record::RecordHeader h;
  h.scope = b.folder;
  h.device = b.device;
  h.seq = b.seq;
  h.part_count = 1;
  auto with = [&](auto change) {
    record::RecordHeader x = h;
    change(x);
    auto st = b.check(x);
    return st.ok() ? "" : st.error().full();
  };
  EXPECT_EQ(with([](auto& x) { x.scope.fill(9); }), "the body names another folder than its envelope");
  EXPECT_EQ(with([](auto& x) { x.device.fill(9); }), "the body names another device than its envelope");
  EXPECT_EQ(with([](auto& x) { x.seq = 4; }), "the body names another seq than its envelope");
  EXPECT_EQ(with([](auto&) {}), "base 0 of record 3");
}

}  // namespace
}  // namespace brimlo::blockmap
