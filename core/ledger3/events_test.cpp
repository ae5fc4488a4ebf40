#include "core/ledger3/events.h"

#include <gtest/gtest.h>

#include "core/record/compact.h"

namespace brimlo::ledger3 {
namespace {

Id16 id(uint8_t b) {
  Id16 x;
  x.fill(b);
  return x;
}
Hash32 h32(uint8_t b) {
  Hash32 x;
  x.fill(b);
  return x;
}

EventFate fate_of(const Event& e) { return e.to_raw().decode().fate; }

TEST(LedgerEvents, EveryVariantRoundTrips) {
  const std::vector<Event> all = {
      {DeviceEnrolled{"laptop"}},
      {FolderAdded{id(1)}},
      {PackStored{"s3", h32(2), 5, id(3), 9}},
      {PackVerified{{"home", h32(4)}}},
      {PackDropped{{"home", h32(5)}}},
      {RecordPublished{{4, id(6), 1, 1, 1, h32(7), 4096}}},
      {StorageRetired{"old"}},
      {SnapshotTaken{id(8), 3, -5, 1700000000, 10, 20}},
      {SnapshotExpired{id(9), id(10), 3}},
      {BackupStopped{id(11)}},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    RawEvent raw = all[i].to_raw();
    EXPECT_EQ(raw.tag, i + 1);
    DecodedEvent d = raw.decode();
    ASSERT_EQ(d.fate, EventFate::Decoded) << i;
    EXPECT_EQ(*d.event, all[i]) << i;
  }
}

TEST(LedgerEvents, LimitsMakeEventsMalformed) {
  const std::string s64(64, 's'), s65(65, 's');
  const std::vector<std::pair<Event, EventFate>> cases = {
      {{PackStored{"", h32(1), 0, id(0), 0}}, EventFate::Malformed},
      {{PackStored{s65, h32(1), 0, id(0), 0}}, EventFate::Malformed},
      {{PackStored{"s", h32(1), 6, id(0), 0}}, EventFate::Malformed},
      {{PackStored{s64, h32(1), 5, id(0), 0}}, EventFate::Decoded},
      {{PackVerified{{"", h32(1)}}}, EventFate::Malformed},
      {{PackDropped{{s65, h32(1)}}}, EventFate::Malformed},
      {{StorageRetired{""}}, EventFate::Malformed},
      {{StorageRetired{s64}}, EventFate::Decoded},
      {{DeviceEnrolled{""}}, EventFate::Decoded},
      {{DeviceEnrolled{std::string(128, 'n')}}, EventFate::Decoded},
      {{DeviceEnrolled{std::string(129, 'n')}}, EventFate::Malformed},
      {{RecordPublished{{4, id(0), 1, 1, 1, h32(0), 0}}}, EventFate::Decoded},
      {{RecordPublished{{1, id(0), 5, 0, 1, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{1, id(0), 5, 6, 1, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{1, id(0), 0, 0, 1, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{1, id(0), 5, 5, 0, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{1, id(0), 5, 5, 1024, h32(0), 0}}}, EventFate::Decoded},
      {{RecordPublished{{1, id(0), 5, 5, 1025, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{0, id(0), 5, 5, 1, h32(0), 0}}}, EventFate::Malformed},
      {{RecordPublished{{5, id(0), 5, 5, 1, h32(0), 0}}}, EventFate::Malformed},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fate_of(cases[i].first), cases[i].second) << i;
}

TEST(LedgerEvents, RawBodiesAndTags) {
  EXPECT_EQ((RawEvent{0, {}}.decode().fate), EventFate::Unknown);
  EXPECT_EQ((RawEvent{11, {1, 2, 3}}.decode().fate), EventFate::Unknown);
  EXPECT_EQ((RawEvent{2, std::vector<uint8_t>(15, 1)}.decode().fate), EventFate::Malformed);
  std::vector<uint8_t> seventeen(16, 7);
  seventeen.push_back(99);
  DecodedEvent folder = RawEvent{2, seventeen}.decode();
  ASSERT_EQ(folder.fate, EventFate::Decoded);
  EXPECT_EQ(*folder.event, Event{FolderAdded{id(7)}});
  // Bad UTF-8 in a name; a u16 varint running past three bytes.
  EXPECT_EQ((RawEvent{1, {2, 0xC3, 0x28}}.decode().fate), EventFate::Malformed);
  std::vector<uint8_t> ann = Event{RecordPublished{{1, id(0), 5, 5, 1, h32(0), 0}}}.to_raw().body;
  std::vector<uint8_t> bad_parts(ann.begin(), ann.begin() + 19);
  for (uint8_t b : {0x81, 0x80, 0x04}) bad_parts.push_back(b);
  EXPECT_EQ((RawEvent{6, bad_parts}.decode().fate), EventFate::Malformed);
}

TEST(LedgerBatch, EncodesDecodesAndCountsEvents) {
  Batch b;
  b.device = id(1);
  b.seq = 7;
  b.prev = h32(2);
  b.clock = 99;
  b.time_utc = -3;
  b.seen = {{id(3), 4}, {id(4), 1}};
  b.events = {RawEvent{11, {1}}, Event{FolderAdded{id(5)}}.to_raw(), RawEvent{3, {}},
              Event{StorageRetired{"x"}}.to_raw()};
  auto bytes = b.to_compact();
  ASSERT_TRUE(bytes);
  bytes->push_back(0xEE);  // ignored
  auto back = Batch::from_compact(*bytes);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, b);

  DecodedBatch d = back->decoded();
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].first, 1u);
  EXPECT_EQ(d.events[1].first, 3u);
  EXPECT_EQ(d.unknown, 1u);
  EXPECT_EQ(d.malformed, 1u);

  auto cut = Batch::from_compact(std::span<const uint8_t>(*bytes).first(20));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "batch body");
}

TEST(LedgerBatch, EventCountLimitHoldsBothWays) {
  Batch b;
  b.events.assign(kMaxBatchEvents, RawEvent{10, std::vector<uint8_t>(16, 0)});
  auto bytes = b.to_compact();
  ASSERT_TRUE(bytes);
  auto back = Batch::from_compact(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->events.size(), kMaxBatchEvents);

  b.events.push_back(RawEvent{10, {}});
  EXPECT_EQ(b.to_compact().error().message(), "a batch of 65537 events is over 65536");
  // The same count written by hand is refused on reading.
  compact::Writer w;
  w.raw(Id16{});
  w.u64(1);
  w.raw(Hash32{});
  w.u64(0);
  w.i64(0);
  w.length(0);
  w.length(65537);
  for (size_t i = 0; i < 65537; ++i) {
    w.u16(10);
    w.bytes({});
  }
  EXPECT_EQ(Batch::from_compact(w.view()).error().message(), "a batch of 65537 events is over 65536");
}

TEST(LedgerBatch, SplitEventsIntoGroups) {
  auto none = split_events({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());

  auto many = split_events(std::vector<RawEvent>(65537, RawEvent{7, {1}}));
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].size(), 65536u);
  EXPECT_EQ(many[1].size(), 1u);

  std::vector<RawEvent> big = {RawEvent{7, {1}}, RawEvent{7, std::vector<uint8_t>(20 << 20)}, RawEvent{7, {2}}};
  auto groups = split_events(big);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 1u);
  EXPECT_EQ(groups[1].size(), 1u);
  EXPECT_EQ(groups[1][0].body.size(), size_t{20} << 20);
  EXPECT_EQ(groups[2][0].body, std::vector<uint8_t>{2});

  // Exactly at the byte limit stays in one group; one byte more starts another.
  const size_t half = 0xF00000 / 2 - 8;
  EXPECT_EQ(split_events({RawEvent{7, std::vector<uint8_t>(half)}, RawEvent{7, std::vector<uint8_t>(half)}}).size(), 1u);
  EXPECT_EQ(split_events({RawEvent{7, std::vector<uint8_t>(half)}, RawEvent{7, std::vector<uint8_t>(half + 1)}}).size(),
            2u);
}

}  // namespace
}  // namespace brimlo::ledger3
