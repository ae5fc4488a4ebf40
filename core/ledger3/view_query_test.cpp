#include <gtest/gtest.h>

#include "core/ledger3/view.h"
#include "tests/support/ledger3_views.h"

namespace brimlo::ledger3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kA = id16(0xA0), kB = id16(0xB0), kC = id16(0xC0);
const Hash32 kP = h32(0x11);

// A view whose one pack has one place on `storage`, made by hand.
struct OnePlace {
  LedgerView v;
  uint16_t storage;
  PackPlace* place;
  explicit OnePlace(const std::string& name = "home") {
    storage = *v.tables.storage(name);
    v.tables.dev(kA);
    v.tables.dev(kB);
    v.tables.dev(kC);
    place = &v.packs.get_or_add(kP).place_mut(storage);
  }
};

TEST(Ledger3ViewQuery, LivenessByClocksAndRetirement) {
  struct Case {
    uint64_t stored_at, dropped_at;
    std::optional<uint64_t> retired;
    bool live;
  };
  const std::vector<Case> cases = {
      {5, 0, std::nullopt, true},  {5, 5, std::nullopt, false}, {5, 6, std::nullopt, false},
      {7, 6, std::nullopt, true},  {11, 0, 10, true},           {10, 0, 10, false},
  };
  for (const Case& c : cases) {
    OnePlace o;
    o.place->stored_by = 1;
    o.place->stored_at = c.stored_at;
    o.place->dropped_at = c.dropped_at;
    if (c.retired) o.v.retired["home"] = *c.retired;
    EXPECT_EQ(o.v.live(kP, o.storage, *o.place), c.live) << c.stored_at << " " << c.dropped_at;
    EXPECT_EQ(o.v.is_held(kP, "home"), c.live);
  }
  OnePlace nobody;  // clocks alone never make a copy
  nobody.place->stored_at = 3;
  EXPECT_FALSE(nobody.v.live(kP, nobody.storage, *nobody.place));
  nobody.v.extra_marks[{kP, nobody.storage, kMarkStored}].insert(70);  // a store reporter past the masks
  EXPECT_TRUE(nobody.v.live(kP, nobody.storage, *nobody.place));
  EXPECT_FALSE(nobody.v.is_held(kP, "elsewhere"));
  EXPECT_FALSE(nobody.v.is_held(h32(0x99), "home"));
}

TEST(Ledger3ViewQuery, CrossVerification) {
  struct Case {
    const char* storage;
    uint64_t stored_by, verified_by, verified_at, dropped_at;
    bool cross;
  };
  // Device bits: A = 1, B = 2, C = 4.
  const std::vector<Case> cases = {
      {"home", 1, 1, 5, 0, false},       // verified only by the device that stored it
      {"home", 1, 3, 5, 0, true},        // a second verifier
      {"home", 1, 0, 5, 0, false},       // nobody verified
      {"home", 1, 2, 3, 4, false},       // verification older than the drop
      {"replica:r", 1, 1, 5, 0, true},   // on a replica any verifier counts
      {"replica:r", 1, 0, 5, 0, false},
  };
  for (const Case& c : cases) {
    OnePlace o(c.storage);
    o.place->stored_by = c.stored_by;
    o.place->verified_by = c.verified_by;
    o.place->stored_at = 9;
    o.place->verified_at = c.verified_at;
    o.place->dropped_at = c.dropped_at;
    auto copies = o.v.copies(kP);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].cross_verified, c.cross) << c.storage << " " << c.verified_by << " " << c.dropped_at;
  }
}

TEST(Ledger3ViewQuery, PlacesOutsideTheTablesAndUnknownPacks) {
  LedgerView v;
  v.tables.storage("b");
  v.tables.storage("a");
  v.tables.dev(kB);
  PackRecord& r = v.packs.get_or_add(kP);
  for (uint16_t s : {uint16_t{7}, uint16_t{0}, uint16_t{1}}) {
    PackPlace& p = r.place_mut(s);
    p.stored_by = 1 | 2;  // device 1 lies outside the device table
    p.stored_at = 1;
  }
  r.folder = 3;
  r.stamp.seq = 1;
  r.writer = 4;
  EXPECT_EQ(v.holders(kP), (std::vector<std::string>{"a", "b"}));
  auto copies = v.copies(kP);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].storage, "");
  EXPECT_EQ(copies[1].storage, "a");
  EXPECT_EQ(copies[1].stored_by, std::vector<Id16>{kB});
  EXPECT_EQ(v.pack_folder(kP), std::nullopt);
  EXPECT_EQ(v.pack_writer(kP), std::nullopt);
  r.folder = kNoFolder;
  EXPECT_EQ(v.pack_folder(kP), std::nullopt);

  const Hash32 unknown = h32(0x77);
  EXPECT_TRUE(v.holders(unknown).empty());
  EXPECT_TRUE(v.copies(unknown).empty());
  EXPECT_FALSE(v.dropped_from(unknown, "a"));
  EXPECT_EQ(v.pack_writer(unknown), std::nullopt);
}

TEST(Ledger3ViewQuery, DroppedFromIgnoresRetirement) {
  OnePlace o;
  EXPECT_FALSE(o.v.dropped_from(kP, "home"));  // dropped_at 0 is no drop
  o.place->stored_at = 4;
  o.place->dropped_at = 4;
  o.v.retired["home"] = 1;
  EXPECT_TRUE(o.v.dropped_from(kP, "home"));
  o.place->stored_at = 5;
  EXPECT_FALSE(o.v.dropped_from(kP, "home"));
  EXPECT_FALSE(o.v.dropped_from(kP, "other"));
}

TEST(Ledger3ViewQuery, Acknowledgements) {
  LedgerView v;
  v.vault_acks[kA][kC] = 5;
  v.vault_acks[kB][kC] = 3;
  v.folder_acks[{id16(1), kB}][kC] = 9;
  EXPECT_EQ(v.acked(kB, kC, std::nullopt), 3u);
  EXPECT_EQ(v.acked(kB, kC, id16(1)), 9u);
  EXPECT_EQ(v.acked(kA, kC, id16(1)), 5u);
  EXPECT_EQ(v.acked(kC, kA, id16(2)), 0u);

  const std::vector<Id16> ab = {kA, kB}, abc = {kA, kB, kC}, c = {kC}, none = {};
  EXPECT_TRUE(v.vault_acked_by_all(abc, kC, 3));
  EXPECT_FALSE(v.vault_acked_by_all(abc, kC, 4));  // folder acknowledgements do not count
  EXPECT_TRUE(v.vault_acked_by_all(c, kC, 1000));
  EXPECT_TRUE(v.vault_acked_by_all(none, kC, 1000));
  EXPECT_TRUE(v.vault_acked_by_all(abc, kA, 0));
  EXPECT_FALSE(v.vault_acked_by_all(ab, kA, 1));
}

TEST(Ledger3ViewQuery, StreamBaseIsTheNewestBaseRecord) {
  Stream s;
  EXPECT_EQ(s.base_record(), std::nullopt);
  s.announced[3] = {3, 2, h32(3), 0, 1};
  s.announced[4] = {3, 1, h32(4), 0, 1};
  s.announced[5] = {3, 1, h32(5), 0, 1};
  EXPECT_EQ(s.base_record(), (StreamBase{h32(3), 3, 2}));
  s.announced[1] = {1, 1, h32(1), 0, 1};
  EXPECT_EQ(s.base_record(), (StreamBase{h32(3), 3, 2}));

  LedgerView v;
  v.streams[{1, id16(1), kA}] = s;
  EXPECT_EQ(v.announced(1, id16(1), kA, 4)->body_hash, h32(4));
  EXPECT_EQ(v.announced(1, id16(1), kA, 2), std::nullopt);
  EXPECT_EQ(v.announced(2, id16(1), kA, 4), std::nullopt);
}

class FakeTable final : public BlockMapView {
 public:
  std::vector<Place> places;
  std::set<Place> marked;
  std::vector<Place> places_of(const Hash32&) const override { return places; }
  bool is_marked(const Place& p) const override { return marked.contains(p); }
};

TEST(Ledger3ViewQuery, BlockPlacesSkipUnheldPacksAndListMarkedOnesLast) {
  LedgerView v;
  auto held = [&](const Hash32& pack, const std::string& storage) {
    PackPlace& p = v.packs.get_or_add(pack).place_mut(*v.tables.storage(storage));
    p.stored_by = 1;
    p.stored_at = 1;
  };
  held(h32(1), "b");
  held(h32(1), "a");
  held(h32(2), "c");
  held(h32(3), "d");
  v.packs.get_or_add(h32(4));  // known but held nowhere
  FakeTable t;
  t.places = {{h32(3), 0, 10}, {h32(2), 5, 10}, {h32(4), 0, 10}, {h32(1), 8, 10}, {h32(1), 0, 10}};
  t.marked = {{h32(1), 0, 10}};
  auto places = v.block_places(h32(0xEE), t);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0], (BlockPlace{{"a", "b"}, {h32(1), 8, 10}, false}));
  EXPECT_EQ(places[1].place.pack, h32(2));
  EXPECT_EQ(places[2].place.pack, h32(3));
  EXPECT_EQ(places[3], (BlockPlace{{"a", "b"}, {h32(1), 0, 10}, true}));
  EXPECT_EQ(v.block_copies(h32(0xEE), t), (std::set<std::string>{"a", "b", "c", "d"}));
  t.places = {{h32(1), 0, 10}};
  EXPECT_TRUE(v.block_copies(h32(0xEE), t).empty());
}

}  // namespace
}  // namespace brimlo::ledger3
