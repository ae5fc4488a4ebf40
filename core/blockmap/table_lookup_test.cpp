#include <gtest/gtest.h>

#include <fstream>

#include "core/blockmap/table.h"
#include "core/hex.h"
#include "tests/support/blockmap_fixtures.h"
#include "tests/support/log_capture.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::maps;

constexpr uint8_t kUnref = 1, kRevived = 2, kLost = 3;

// Marks of the member (h(1), 0) made by records of kA at the given clocks.
MapTable with_marks(TableDir& d, std::vector<std::pair<uint8_t, uint64_t>> kinds_at_clock) {
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)})})});
  uint64_t seq = 1;
  for (auto [kind, clock] : kinds_at_clock) {
    ++seq;
    TableDir::apply(t, {update(kA, {rec(kA, seq, 1, {}, {}, {{h(10), h(1), 0, kind}}, clock)})});
  }
  return t;
}

TEST(MapTableLookup, AnEmptyTableAnswersNothing) {
  TableDir d;
  MapTable t = d.open();
  EXPECT_TRUE(t.rows_of(h(1))->empty());
  EXPECT_TRUE(t.rows_by(kA)->empty());
  EXPECT_TRUE(t.marks_at(h(1), 0)->empty());
  EXPECT_TRUE(t.places_of(h(1))->empty());
  EXPECT_EQ(*t.mark_state(h(1), 0), MarkState{});
  EXPECT_FALSE(t.scan().next().has_value());
}

TEST(MapTableLookup, TheNewestUnreferencedOrRevivedMarkDecidesAndLostAlwaysMarks) {
  struct Case {
    std::vector<std::pair<uint8_t, uint64_t>> marks;
    MarkState state;
  };
  const Case cases[] = {
      {{{kUnref, 5}, {kRevived, 7}}, {false, kRevived}},
      {{{kUnref, 5}, {kRevived, 7}, {kUnref, 9}}, {false, kUnref}},
      {{{kRevived, 7}, {kUnref, 5}}, {false, kRevived}},  // clocks decide, not the order applied
      {{{kRevived, 7}, {kLost, 1}}, {true, kRevived}},
  };
  for (const auto& c : cases) {
    TableDir d;
    MapTable t = with_marks(d, c.marks);
    EXPECT_EQ(*t.mark_state(h(1), 0), c.state);
    EXPECT_EQ(t.places_of(h(10))->empty(), false);
    EXPECT_EQ(t.view_is_marked(Place{h(1), 0, 100}), c.state.marked());
  }
}

TEST(MapTableLookup, OnEqualClocksTheGreaterDeviceDecides) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kB, {rec(kB, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)}, {{h(10), h(1), 0, kRevived}}, 4)}),
                      update(kA, {rec(kA, 1, 1, {}, {}, {{h(10), h(1), 0, kUnref}}, 4)})});
  const auto marks = *t.marks_at(h(1), 0);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].device, kA);
  EXPECT_EQ(*t.mark_state(h(1), 0), (MarkState{false, kRevived}));
}

TEST(MapTableLookup, PlacesAreDistinctAndUnmarkedFirst) {
  TableDir d;
  MapTable t = d.open();
  // Block 10: by A and B at the same place of pack 1; at pack 2 flagged by A and clean by B;
  // at pack 3 clean but its member marked unreferenced.
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}, {h(2), 0}, {h(3), 0}},
                                      {entry(10, 0, 0), entry(10, 1, 300, 1), entry(10, 2, 0)},
                                      {{h(10), h(3), 0, kUnref}})}),
                      update(kB, {rec(kB, 1, 1, {{h(1), 0}, {h(2), 0}}, {entry(10, 0, 0), entry(10, 1, 300)})})});
  EXPECT_EQ(t.rows_of(h(10))->size(), 5u);
  EXPECT_EQ(*t.places_of(h(10)), (std::vector<Place>{{h(1), 0, 100}, {h(2), 300, 100}, {h(2), 300, 100}, {h(3), 0, 100}}));
  EXPECT_TRUE(t.rows_of(h(0xff))->empty());

  const std::string pack1 = hex::encode(h(1));
  std::string upper = hex::encode(h(10));
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const auto locs = t.source_places(upper);
  EXPECT_EQ(locs, t.source_places(hex::encode(h(10))));
  ASSERT_EQ(locs.size(), 3u);  // equal locations are given once
  EXPECT_EQ(locs[0], (packs::PackLoc{pack1, 0, 100, 262144}));
  EXPECT_TRUE(t.source_places("10").empty());
  EXPECT_TRUE(t.source_is_live(hex::encode(h(10)), {pack1, 0, 7, 0}));
  EXPECT_TRUE(t.source_is_live(hex::encode(h(10)), {hex::encode(h(2)), 300, 100, 0}));  // B's row is clean
  EXPECT_FALSE(t.source_is_live(hex::encode(h(10)), {hex::encode(h(3)), 0, 100, 0}));
  EXPECT_FALSE(t.source_is_live(hex::encode(h(10)), {pack1, 1, 100, 0}));
  EXPECT_FALSE(t.source_is_live("xyz", {pack1, 0, 100, 0}));
}

TEST(MapTableLookup, ScansAndPerWriterQueries) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(30, 0, 0), entry(20, 0, 100)}, {{h(20), h(1), 100, kLost}})}),
                      update(kB, {rec(kB, 1, 1, {{h(1), 0}}, {entry(25, 0, 200)})})});
  std::vector<Hash32> scanned;
  auto scan = t.scan();
  while (auto r = scan.next()) scanned.push_back((*r)->object);
  EXPECT_EQ(scanned, (std::vector<Hash32>{h(20), h(25), h(30)}));
  EXPECT_EQ(t.rows_by(kB)->size(), 1u);
  EXPECT_TRUE(t.rows_by(id16(0x99))->empty());
  const auto marks = *t.marks_by(kA);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], (MarkRow{h(1), h(20), kA, 1, 1, 100, MarkKind::Lost}));
}

TEST(MapTableLookup, BrokenRowsAndAMissingFileAreErrors) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}, {h(2), 0}}, {entry(10, 0, 0), entry(10, 1, 0)})})});
  {  // the second row now names a pack past the section
    std::fstream f(d.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(t.row_section() + kRowBytes + place::kPackIndex));
    f.put(2);
  }
  EXPECT_EQ(t.rows_of(h(10)).error().full(), "a row names pack 2 of 2");
  CapturedLog log;
  EXPECT_TRUE(t.view_places_of(h(10)).empty());
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{"block map table " + d.path.string() + ": a row names pack 2 of 2"});
  t.file.reset();
  EXPECT_EQ(t.rows_of(h(10)).error().full(), "empty table");
  EXPECT_EQ(t.rows_by(kA).error().full(), "empty table");
}

}  // namespace
}  // namespace brimlo::blockmap
