#include "core/storages3/pools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/hex.h"
#include "core/pool.h"
#include "tests/support/pool_world.h"
#include "tests/support/ledger3_views.h"

namespace brimlo::storages3::pools {
namespace {

using ledger3::Event;
using ledger3::Hash32;
using testing::bytes_of;
using testing::pack_key;
using testing::PoolWorld;

std::string name_of(const Bytes& data) { return hex::encode(crypto::blake3(data)); }

// A view in which device A stored each pack on `storage` at clock 5.
ledger3::LedgerView holding(const std::string& storage, const std::vector<Hash32>& packs) {
  ledger3::LedgerView v;
  v.tables.dev(testing::id16(0xA0));
  uint16_t s = *v.tables.storage(storage);
  for (const Hash32& p : packs) {
    auto& place = v.packs.get_or_add(p).place_mut(s);
    place.stored_by = 1;
    place.stored_at = 5;
  }
  return v;
}

Event verified(const Hash32& p) { return Event{ledger3::PackVerified{{"pool", p}}}; }
Event dropped(const Hash32& p) { return Event{ledger3::PackDropped{{"pool", p}}}; }

TEST(StoragesPools, OneCopyTargetIsMetWithoutLooking) {
  PoolWorld w(1);
  auto pool = w.open();
  std::vector<std::string> added;
  EXPECT_TRUE(group_rule_met(*pool, std::string(64, 'a'), added));  // not even in the pool
  EXPECT_TRUE(added.empty());
}

TEST(StoragesPools, MissingCopiesAreMadeOnAttachedDisksOfOtherPlaces) {
  PoolWorld w(2);
  Bytes data = bytes_of("pack bytes");
  std::string name = name_of(data), key = pack_key(data);
  std::string a;
  {
    auto pool = w.open();
    a = w.add(*pool, "A").id;
    w.add(*pool, "B");
    w.add(*pool, "C", "office");
    w.add(*pool, "D", "office");
    ASSERT_TRUE(*pool->put_on_disk(a, key, data));
    ASSERT_TRUE(pool->set_retired(pool->disk_by_label("C")->id, true).ok());
  }
  w.unplug("D");
  std::vector<std::string> added{"Z"};
  {
    // Only the retired disk is of the other place now: no copy.
    auto pool = w.open();
    EXPECT_FALSE(group_rule_met(*pool, name, added));
    EXPECT_EQ(pool->places_of(key).size(), 1u);
  }
  w.plug("D");
  auto pool = w.open();
  EXPECT_TRUE(group_rule_met(*pool, name, added));
  EXPECT_EQ(added, (std::vector<std::string>{"Z", "D"}));
  EXPECT_EQ(pool->places_of(key), (std::set<std::string>{"home", "office"}));
  EXPECT_TRUE(group_rule_met(*pool, name, added));
  EXPECT_EQ(added.size(), 2u);

  auto copies = pool_pack_copies(*pool, name);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].label, "A");
  EXPECT_EQ(copies[0].place, "home");
  EXPECT_TRUE(copies[0].attached);
  EXPECT_EQ(copies[1].label, "D");
  EXPECT_EQ(copies[1].place, "office");
  EXPECT_TRUE(pool_pack_copies(*pool, std::string(64, 'b')).empty());
}

TEST(StoragesPools, BytesThatDoNotHashToTheNameAreNotCopied) {
  PoolWorld w(2);
  Bytes data = bytes_of("pack bytes");
  std::string key = pack_key(data);
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id;
  w.add(*pool, "B", "office");
  ASSERT_TRUE(*pool->put_on_disk(a, key, data));
  {  // same length, other bytes
    std::ofstream f(w.mount("A") / "brimlo" / key, std::ios::binary | std::ios::trunc);
    f << "pack bytez";
  }
  std::vector<std::string> added;
  EXPECT_FALSE(group_rule_met(*pool, name_of(data), added));
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(pool->places_of(key).size(), 1u);
}

TEST(StoragesPools, DiskCheckEvents) {
  PoolWorld w(2);
  Bytes kept = bytes_of("kept"), lost = bytes_of("lost");
  Hash32 pk = crypto::blake3(kept), pl = crypto::blake3(lost), unheld = crypto::blake3(bytes_of("unheld"));
  auto pool = w.open();
  w.add(*pool, "A");
  w.add(*pool, "B", "office");
  ASSERT_TRUE(*pool->put_if_absent(pack_key(kept), kept));
  ASSERT_TRUE(*pool->put_if_absent(pack_key(lost), lost));
  auto view = holding("pool", {pk, pl});
  auto other = holding("elsewhere", {pk, pl});

  std::vector<std::string> good{pack_key(kept), "packs/ab/xyz", "chunks/" + hex::encode(pk).substr(0, 2) + "/" + hex::encode(pk),
                                "packs/" + hex::encode(unheld).substr(0, 2) + "/" + hex::encode(unheld)};
  std::vector<std::string> gone{pack_key(lost), "packs/ab/xyz"};
  // The lost pack still lies on the other disk: nothing is dropped yet.
  EXPECT_EQ(disk_check_events(*pool, view, good, gone), std::vector<Event>{verified(pk)});
  EXPECT_TRUE(disk_check_events(*pool, other, good, gone).empty());
  ASSERT_TRUE(pool->remove(pack_key(lost)).ok());
  EXPECT_EQ(disk_check_events(*pool, view, good, gone), (std::vector<Event>{verified(pk), dropped(pl)}));
  EXPECT_EQ(lost_events(*pool, view, gone), std::vector<Event>{dropped(pl)});
  EXPECT_TRUE(disk_check_events(*pool, view, {}, {}).empty());
}

TEST(StoragesPools, BookedPacksFollowStoresDropsAndRetirement) {
  const Hash32 p = testing::h32(0x11);
  struct Case {
    uint64_t stored_at, dropped_at;
    std::optional<uint64_t> retired;
    bool booked;
  };
  const Case cases[] = {
      {10, 12, std::nullopt, false},
      {15, 12, std::nullopt, true},
      {15, 12, 20, false},
      {15, 12, 14, true},
  };
  for (const Case& c : cases) {
    auto view = holding("S", {p});
    auto& place = view.packs.get_or_add(p).place_mut(*view.tables.find_storage("S"));
    place.stored_at = c.stored_at;
    place.dropped_at = c.dropped_at;
    place.dropped_by = 1;
    if (c.retired) view.retired["S"] = *c.retired;
    auto sets = book_sets(view, "S", {}, std::nullopt);
    EXPECT_EQ(sets.booked.contains(hex::encode(p)), c.booked) << c.stored_at << " " << c.retired.value_or(0);
    EXPECT_TRUE(sets.elsewhere.empty());
  }
}

TEST(StoragesPools, BookSetsElsewhereExtrasAndUnknownStorages) {
  const Hash32 p = testing::h32(0x11), q = testing::h32(0x22);
  auto view = holding("S", {p, q});
  auto& cloud = view.packs.get_or_add(p).place_mut(*view.tables.storage("cloud"));
  cloud.stored_by = 1;
  cloud.stored_at = 3;
  // Known to the store but never stored there by anyone.
  view.packs.get_or_add(q).place_mut(*view.tables.storage("cold")).stored_at = 3;

  const std::vector<blockmap::PackRef> given{{p, 0}, {q, 5}, {p, 6}};
  const std::set<std::string> extra{hex::encode(q)};
  auto sets = book_sets(view, "S", given, extra);
  EXPECT_EQ(sets.booked, (std::set<std::string>{hex::encode(p), hex::encode(q)}));
  EXPECT_EQ(sets.elsewhere, std::set<std::string>{hex::encode(p)});
  EXPECT_EQ(sets.extra_bytes, 262'144u + 268'435'456u);
  EXPECT_EQ(sets.extra_keys, std::set<std::string>{"packs/22/" + hex::encode(q)});

  auto unknown = book_sets(view, "nowhere", given, std::nullopt);
  EXPECT_TRUE(unknown.booked.empty() && unknown.elsewhere.empty() && unknown.extra_keys.empty());
  EXPECT_EQ(unknown.extra_bytes, sets.extra_bytes);
}

}  // namespace
}  // namespace brimlo::storages3::pools
