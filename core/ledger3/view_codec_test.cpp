#include <gtest/gtest.h>

#include "core/ledger3/view.h"
#include "core/record/compact.h"
#include "tests/support/ledger3_views.h"

namespace brimlo::ledger3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kA = id16(0xA0), kB = id16(0xB0), kF = id16(0xF1);

Result<LedgerView> decode(std::span<const uint8_t> bytes) {
  compact::Reader r(bytes);
  auto v = LedgerView::decode(r);
  if (v.ok() && !r.done()) return Error::fmt("{} bytes after the view", r.remaining());
  return v;
}

// A view that uses every field: more than two places, member events, extra
// marks, conflicts, a negative snapshot time, folder acknowledgements.
LedgerView rich_view() {
  LedgerView v;
  const Hash32 p = h32(1), q = h32(2);
  v.apply_scoped_with(
      testing::view_batch(kA, 1, 3,
                          {{DeviceEnrolled{"laptop"}},
                           {FolderAdded{kF}},
                           {PackStored{"home", p, 2, kF, 7}},
                           {PackStored{"cloud", p, 2, kF, 7}},
                           {PackVerified{{"third", p}}},
                           {PackDropped{{"home", p}}},
                           {RecordPublished{{1, kF, 1, 1, 1, h32(3), 10}}},
                           {RecordPublished{{4, kF, 2, 2, 3, h32(4), 10}}},
                           {RecordPublished{{4, kF, 2, 2, 3, h32(5), 10}}},
                           {StorageRetired{"old"}},
                           {SnapshotTaken{kF, 1, -20, -10, 3, 4}},
                           {SnapshotExpired{kF, kB, 2}},
                           {BackupStopped{kF}}},
                          1700000000, {{kB, 4}}),
      EventScope::vault(), NoRoles{});
  v.apply_scoped_with(testing::view_batch(kB, 1, 4,
                                          {{PackStored{"home", p, 2, kF, 7}},
                                           {PackVerified{{"cloud", q}}},
                                           {PackDropped{{"cloud", p}}}},
                                          5, {{kA, 1}}),
                      EventScope::shared_writer(kF), NoRoles{});
  v.extra_marks[{p, 0, kMarkStored}] = {64, 300};
  v.forked.insert(kB);
  v.events_unknown = 3;
  v.spare_count = 9;
  v.finished = true;
  return v;
}

TEST(Ledger3ViewCodec, EmptyViewIsTwentyTwoZeroBytes) {
  const auto bytes = LedgerView{}.to_compact();
  EXPECT_EQ(bytes, std::vector<uint8_t>(22, 0));
  auto back = decode(bytes);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, LedgerView{});
}

TEST(Ledger3ViewCodec, RoundTripIsByteIdentical) {
  const LedgerView v = rich_view();
  ASSERT_EQ(v.packs.find(h32(1))->places.size(), 3u);
  ASSERT_TRUE(v.packs.find(h32(1))->member_events);
  ASSERT_FALSE(v.conflicts.empty());
  ASSERT_FALSE(v.folder_acks.empty());
  const auto bytes = v.to_compact();
  auto back = decode(bytes);
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(*back, v);
  EXPECT_EQ(back->to_compact(), bytes);
  EXPECT_EQ(testing::canonical(*back), testing::canonical(v));
  EXPECT_EQ(back->snapshots.at({kF, kA, 1}).taken_utc, -20);
  // The lookups are rebuilt, so the decoded view keeps answering and growing.
  EXPECT_EQ(back->holders(h32(1)), std::vector<std::string>{"cloud"});
  EXPECT_EQ(back->tables.find_storage("third"), v.tables.find_storage("third"));
}

TEST(Ledger3ViewCodec, EveryTruncationAndBadMarkerFails) {
  const auto bytes = rich_view().to_compact();
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(decode(std::span(bytes).first(n)).ok()) << n;

  auto bad_finished = bytes;
  bad_finished.back() = 2;
  EXPECT_FALSE(decode(bad_finished).ok());

  // A pack count far beyond what the bytes could hold fails before any reservation.
  compact::Writer w;
  w.length(uint64_t{1} << 40);
  auto inflated = w.take();
  inflated.insert(inflated.end(), 64, 0);
  EXPECT_FALSE(decode(inflated).ok());
}

// The bytes of an empty view whose storage table lists `names`.
std::vector<uint8_t> with_storages(const std::vector<std::string>& names) {
  compact::Writer w;
  for (int i = 0; i < 4; ++i) w.length(0);  // packs, streams, devices, folders
  w.length(names.size());
  for (const auto& n : names) w.text(n);
  auto out = w.take();
  out.insert(out.end(), 17, 0);
  return out;
}

TEST(Ledger3ViewCodec, StorageTableIsRebuiltWithinItsCapacity) {
  std::vector<std::string> names;
  for (int i = 0; i < 70000; ++i) names.push_back(std::to_string(i));
  auto big = decode(with_storages(names));
  ASSERT_TRUE(big.ok()) << big.error().full();
  EXPECT_EQ(big->tables.storages().size(), 65535u);
  EXPECT_EQ(big->tables.find_storage("65534"), 65534);
  EXPECT_EQ(big->tables.find_storage("65535"), std::nullopt);

  auto twice = decode(with_storages({"a", "b", "a"}));
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->tables.storages().size(), 3u);
  EXPECT_EQ(twice->tables.find_storage("a"), 0);
  EXPECT_EQ(*twice->tables.storage_at(2), "a");
  EXPECT_EQ(twice->tables.storage("a"), 0);
}

TEST(Ledger3ViewCodec, ALaterMapEntryReplacesAnEarlierOne) {
  LedgerView one, two;
  one.packs.get_or_add(h32(1)).size_class = 1;
  two.packs.get_or_add(h32(1)).size_class = 4;
  const auto a = one.to_compact(), b = two.to_compact();
  const size_t entry = a.size() - 22;  // the empty view has 21 bytes after the pack count
  std::vector<uint8_t> both = {2};
  both.insert(both.end(), a.begin() + 1, a.begin() + 1 + static_cast<long>(entry));
  both.insert(both.end(), b.begin() + 1, b.end());
  auto v = decode(both);
  ASSERT_TRUE(v.ok()) << v.error().full();
  EXPECT_EQ(v->packs.size(), 1u);
  EXPECT_EQ(v->packs.find(h32(1))->size_class, 4);
}

}  // namespace
}  // namespace brimlo::ledger3
