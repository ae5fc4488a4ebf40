#include "core/storages3/copies.h"

#include <gtest/gtest.h>

#include "tests/support/ledger3_views.h"

namespace brimlo::storages3::copies {
namespace {

using ledger3::Hash32;
using ledger3::Place;
using testing::h32;
using testing::id16;

const Hash32 kBlock = h32(0x0B);

// The table's answer for one block, and which of its places are marked.
struct FakeTable : ledger3::BlockMapView {
  std::vector<Place> places;
  std::set<Place> marked;
  std::vector<Place> places_of(const Hash32& block) const override {
    return block == kBlock ? places : std::vector<Place>{};
  }
  bool is_marked(const Place& p) const override { return marked.contains(p); }
};

// A view of devices A (bit 0) and B (bit 1); copies are added by hand.
struct View {
  ledger3::LedgerView v;
  View() {
    v.tables.dev(id16(0xA0));
    v.tables.dev(id16(0xB0));
  }
  // A copy stored by A; `cross` adds B's verification at `verified_utc`.
  void copy(const Hash32& pack, const std::string& storage, uint32_t stored_utc, bool cross = false,
            uint32_t verified_utc = 0) {
    auto& p = v.packs.get_or_add(pack).place_mut(*v.tables.storage(storage));
    p.stored_by = 1;
    p.stored_at = 5;
    p.stored_utc = stored_utc;
    if (cross) {
      p.verified_by = 2;
      p.verified_at = 6;
      p.verified_utc = verified_utc;
    }
  }
};

TEST(StoragesCopies, CopiesFoldIntoOneEntryPerStorage) {
  const Hash32 p = h32(0x21), q = h32(0x22);
  View view;
  view.copy(q, "s1", 100, true, 400);
  view.copy(p, "s1", 200, true, 300);
  view.copy(p, "s2", 0);
  view.copy(q, "s2", 150);
  view.copy(q, "s3", 0, true, 50);
  FakeTable table;
  table.places = {{q, 0, 100}, {p, 500, 100}};

  const std::vector<BlockCopy> want = {
      {"s1", p, 100, 400, true},  // first found through the lower pack id; earliest store, latest check
      {"s2", p, 150, 0, false},   // a store time of 0 lowers nothing
      {"s3", q, 0, 50, true},
  };
  EXPECT_EQ(block_copy_details(view.v, table, kBlock), want);
  EXPECT_TRUE(block_copy_details(view.v, table, h32(0x0C)).empty());

  // Marked places count for nothing, even with their pack held.
  table.marked = {{q, 0, 100}, {p, 500, 100}};
  EXPECT_TRUE(block_copy_details(view.v, table, kBlock).empty());
  table.marked = {{q, 0, 100}};
  auto only_p = block_copy_details(view.v, table, kBlock);
  ASSERT_EQ(only_p.size(), 2u);
  EXPECT_EQ(only_p[0], (BlockCopy{"s1", p, 200, 300, true}));
}

TEST(StoragesCopies, ObjectNamesMustBeThirtyTwoBytes) {
  auto good = object_bin(Id::from_text_unchecked(std::string(64, 'a')));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ((*good)[0], 0xaa);
  const std::string short_name(32, 'c');
  EXPECT_EQ(object_bin(Id::from_text_unchecked(short_name)).error().message(),
            "object name " + short_name + " is not 32 bytes");
}

}  // namespace
}  // namespace brimlo::storages3::copies
