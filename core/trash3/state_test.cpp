#include "core/trash3/state.h"

#include <random>

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::trash3 {
namespace {

using testing::h32;
using testing::id16;

const Id16 kFolder = id16(0xf0);
const Id16 kWriter = id16(3);

Entry entry(std::string path, uint64_t clock, uint64_t size = 4) {
  Entry e;
  e.path = std::move(path);
  e.size = size;
  if (size) e.chunks = {Chunk3{h32(1), h32(2), size, 1}};
  e.deleted_by = kWriter;
  e.clock = clock;
  e.id = entry_id(kFolder, e.path, kWriter, clock);
  return e;
}

// A body carrying `d`, for applying to a snapshot.
TrashBody delta_body(const TrashDelta& d) {
  TrashBody b;
  b.entries = d.entries;
  b.removals = d.removals;
  b.versions = d.versions;
  b.forgotten = d.forgotten;
  return b;
}

TEST(TrashSnapshot, ApplyingTheDifferenceGivesTheNewSnapshot) {
  std::mt19937_64 rng(20261217);
  // A small pool of ids, so that snapshots share, change and drop values.
  std::vector<Entry> pool;
  for (uint64_t i = 0; i < 12; ++i) pool.push_back(entry("f" + std::to_string(i % 5), i));
  auto random_snapshot = [&] {
    TrashSnapshot s;
    for (const Entry& e : pool) {
      switch (rng() % 6) {
        case 0: s.entries[e.id] = e; break;
        case 1: {
          Entry v = e;
          v.mtime = static_cast<int64_t>(rng() % 3);
          s.versions[e.id] = v;
          break;
        }
        case 2: s.removals[e.id] = Removal{e.id, 1, rng() % 2 == 0, 2, rng() % 2}; break;
        case 3:
          s.entries[e.id] = e;
          s.versions[e.id] = e;
          break;
        default: break;
      }
    }
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    const TrashSnapshot old_s = random_snapshot(), new_s = random_snapshot();
    const TrashDelta d = TrashSnapshot::diff_to(old_s, new_s);
    TrashSnapshot applied = old_s;
    const ChangedIds changed = applied.apply_delta(delta_body(d));
    ASSERT_EQ(applied, new_s) << "round " << round;
    EXPECT_EQ(changed, TrashSnapshot::changed_between(old_s, new_s)) << "round " << round;
    EXPECT_TRUE(std::is_sorted(d.forgotten.begin(), d.forgotten.end()));
    EXPECT_TRUE(TrashSnapshot::diff_to(new_s, new_s).empty());
  }
}

TEST(TrashSnapshot, ForgottenIdsAreListedAgainWhereTheyStay) {
  const Entry a = entry("a", 1), b = entry("b", 2);
  TrashSnapshot old_s;
  old_s.entries[a.id] = a;
  old_s.versions[b.id] = b;
  old_s.entries[b.id] = b;
  old_s.removals[a.id] = Removal{a.id, 1, true, 2, 3};

  // a moves from the entries to the versions; b leaves the entries but stays a
  // version; a's removal now says deleted for good.
  TrashSnapshot new_s;
  new_s.versions[a.id] = a;
  new_s.versions[b.id] = b;
  new_s.removals[a.id] = Removal{a.id, 1, false, 2, 3};
  TrashDelta d = TrashSnapshot::diff_to(old_s, new_s);
  std::vector<Id16> forgotten{a.id, b.id};
  std::sort(forgotten.begin(), forgotten.end());
  EXPECT_EQ(d.forgotten, forgotten);
  EXPECT_TRUE(d.entries.empty());
  EXPECT_EQ(d.versions.size(), 2u);
  ASSERT_EQ(d.removals.size(), 1u);
  EXPECT_FALSE(d.removals[0].restored);

  TrashSnapshot applied = old_s;
  applied.apply_delta(delta_body(d));
  EXPECT_EQ(applied, new_s);
  EXPECT_FALSE(applied.entries.contains(a.id));
  EXPECT_TRUE(applied.versions.contains(a.id));
}

TrashBody chained(uint64_t seq, uint64_t base, const Hash32& prev) {
  TrashBody b;
  b.folder = kFolder;
  b.device = kWriter;
  b.seq = seq;
  b.base = base;
  b.prev = prev;
  b.lamport = seq * 10;
  b.created_utc = static_cast<int64_t>(seq);
  return b;
}

TEST(DeviceTrash, AppliesInOrderAndSkipsWithoutChange) {
  DeviceTrash d;
  d.device = kWriter;
  const Entry a = entry("a", 1), b = entry("b", 2);

  TrashBody delta = chained(2, 1, h32(1));
  delta.entries = {b};
  EXPECT_EQ(d.apply(delta, h32(2)).refusal(), ApplySkip::gap(0, 2));  // nothing to rest on
  EXPECT_EQ(d, DeviceTrash{.device = kWriter});

  TrashBody base = chained(1, 1, {});
  base.entries = {a};
  auto applied = d.apply(base, h32(1));
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.value(), ChangedIds{a.id});
  EXPECT_EQ(d.apply(base, h32(1)).refusal(), ApplySkip::stale(1, 1));

  const DeviceTrash before = d;
  TrashBody far = chained(3, 1, h32(1));
  EXPECT_EQ(d.apply(far, h32(3)).refusal(), ApplySkip::gap(1, 3));
  TrashBody wrong_prev = chained(2, 1, h32(9));
  EXPECT_EQ(d.apply(wrong_prev, h32(2)).refusal(), ApplySkip::broken(2));
  TrashBody other = delta;
  other.device = id16(4);
  EXPECT_EQ(d.apply(other, h32(2)).refusal(), ApplySkip::invalid("a record of another writer"));
  TrashBody bad = delta;
  bad.removals = {Removal{a.id, 0, true, 0, 999}};
  EXPECT_EQ(d.apply(bad, h32(2)).refusal(), ApplySkip::invalid("a removal from the future"));
  EXPECT_EQ(d, before);

  applied = d.apply(delta, h32(2));
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.value(), ChangedIds{b.id});
  EXPECT_EQ(d.seq, 2u);
  EXPECT_EQ(d.hash, h32(2));
  EXPECT_EQ(d.lamport, 20u);
  EXPECT_EQ(d.created_utc, 2);

  // A newer base applies whatever came before it and replaces the whole trash.
  TrashBody rebase = chained(40, 40, h32(0x77));
  rebase.versions = {a};
  rebase.lamport = 5;
  applied = d.apply(rebase, h32(40));
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.value(), (ChangedIds{a.id, b.id}));
  EXPECT_EQ(d.base, 40u);
  EXPECT_EQ(d.lamport, 20u);  // the highest seen stays
  EXPECT_TRUE(d.snapshot.entries.empty());
  EXPECT_EQ(d.snapshot.versions.size(), 1u);
}

}  // namespace
}  // namespace brimlo::trash3
