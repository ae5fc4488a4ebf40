#include "core/trash3/writer.h"

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"

namespace brimlo::trash3 {
namespace {

using testing::h32;
using testing::id16;

struct TrashSealing : ::testing::Test {
  testing::ManifestVault vault;
  testing::ManifestVault::Device& dev = vault.device(7);
  TrashWriter w{.folder = vault.folder, .device = dev.id()};

  Entry entry(std::string path, uint64_t clock) {
    Entry e;
    e.path = std::move(path);
    e.deleted_by = dev.id();
    e.clock = clock;
    e.id = entry_id(vault.folder, e.path, dev.id(), clock);
    return e;
  }
  Result<std::optional<Pending>> seal(const TrashSnapshot& s) { return w.seal(dev.writer, vault.key, s, 5, 1000); }
  // The body the record carries, as a reader accepts it.
  TrashBody body_of(const Pending& p) {
    vault.announce(dev.id(), p.sealed);
    auto o = vault.acceptor.accept<TrashBody>(p.sealed.parts);
    EXPECT_EQ(o.type, record::Outcome<TrashBody>::Type::Accepted) << (o.refused ? o.refused->display() : "");
    return o.record ? o.record->body : TrashBody{};
  }
  // Commits a record of the given stored size, as the chain rule sees it.
  void commit_sized(uint64_t seq, uint64_t bytes, bool is_base) {
    Pending p;
    p.sealed.seq = seq;
    p.sealed.bytes = bytes;
    p.is_base = is_base;
    p.snapshot = w.snapshot;
    w.commit(std::move(p));
  }
};

TEST_F(TrashSealing, FirstRecordIsAnEmptyBase) {
  auto p = seal({});
  ASSERT_TRUE(p.ok() && p->has_value());
  TrashBody b = body_of(**p);
  EXPECT_EQ(b.seq, 1u);
  EXPECT_EQ(b.base, 1u);
  EXPECT_EQ(b.prev, Hash32{});
  EXPECT_TRUE(b.entries.empty() && b.removals.empty() && b.versions.empty() && b.forgotten.empty());
  EXPECT_EQ(w.seq, 0u);  // sealing leaves the writer alone
  w.commit(std::move(**p));
  EXPECT_EQ(w.seq, 1u);
  EXPECT_EQ(w.base_seq, 1u);
  EXPECT_NE(w.hash, Hash32{});

  // Unchanged: nothing, unless a base is due.
  EXPECT_FALSE(seal({})->has_value());
  w.force_base = true;
  p = seal({});
  ASSERT_TRUE(p->has_value());
  EXPECT_TRUE((*p)->is_base);
  EXPECT_EQ(body_of(**p).prev, w.hash);
}

TEST_F(TrashSealing, DeltasCarryChangesAndBasesTheWholeTrash) {
  const Entry a = entry("a", 1), b = entry("b", 2);
  TrashSnapshot s;
  s.entries[a.id] = a;
  auto p = seal(s);
  const Hash32 first = (*p)->sealed.hash;
  body_of(**p);
  w.commit(std::move(**p));

  s.entries[b.id] = b;
  s.removals[a.id] = Removal{a.id, 3, true, 0, 4};
  p = seal(s);
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_FALSE((*p)->is_base);
  EXPECT_EQ((*p)->items, 2u);
  EXPECT_EQ((*p)->snapshot, s);
  TrashBody d = body_of(**p);
  EXPECT_EQ(d.seq, 2u);
  EXPECT_EQ(d.base, 1u);
  EXPECT_EQ(d.prev, first);
  EXPECT_EQ(d.entries, std::vector<Entry>{b});
  ASSERT_EQ(d.removals.size(), 1u);
  w.commit(std::move(**p));

  s.entries.erase(a.id);
  w.force_base = true;
  p = seal(s);
  TrashBody full = body_of(**p);
  EXPECT_EQ(full.seq, 3u);
  EXPECT_EQ(full.base, 3u);
  EXPECT_EQ(full.entries, std::vector<Entry>{b});
  EXPECT_EQ(full.removals.size(), 1u);
  EXPECT_TRUE(full.forgotten.empty());
  EXPECT_EQ((*p)->items, 2u);
}

TEST_F(TrashSealing, ChainLengthAndSizeChooseTheBase) {
  const Entry a = entry("a", 1);
  TrashSnapshot changed;
  changed.entries[a.id] = a;
  commit_sized(10, 1600, true);
  for (uint64_t seq = 11; seq <= 72; ++seq) commit_sized(seq, 1000, false);
  // n = 63: a delta whatever the sizes.
  EXPECT_FALSE((*seal(changed))->is_base);
  commit_sized(73, 0, false);
  w.delta_bytes = 99;  // 99 × 16 < 1600
  EXPECT_FALSE((*seal(changed))->is_base);
  w.delta_bytes = 100;  // 100 × 16 = 1600
  EXPECT_TRUE((*seal(changed))->is_base);
  w.delta_bytes = UINT64_MAX;  // the product saturates
  w.base_bytes = UINT64_MAX;
  EXPECT_TRUE((*seal(changed))->is_base);

  w.delta_bytes = 0;
  w.seq = 1032;  // n = 1023
  EXPECT_FALSE((*seal(changed))->is_base);
  w.seq = 1033;  // n = 1024
  EXPECT_TRUE((*seal(changed))->is_base);
}

TEST_F(TrashSealing, AbandonedAttemptStartsAFreshBase) {
  const Entry a = entry("a", 1);
  TrashSnapshot s;
  s.entries[a.id] = a;
  for (uint64_t seq = 1; seq <= 4; ++seq) {
    auto p = seal(s);
    w.commit(std::move(**p));
    s.entries[entry("x", seq + 10).id] = entry("x", seq + 10);
  }
  ASSERT_EQ(w.seq, 4u);
  auto p = seal(s);
  ASSERT_EQ((*p)->sealed.seq, 5u);
  w.abandon(**p);
  EXPECT_EQ(w.seq, 5u);
  EXPECT_EQ(w.hash, Hash32{});
  EXPECT_TRUE(w.force_base);
  p = seal(s);
  TrashBody b = body_of(**p);
  EXPECT_EQ(b.seq, 6u);
  EXPECT_EQ(b.base, 6u);
  EXPECT_EQ(b.prev, Hash32{});
  w.commit(std::move(**p));
  EXPECT_FALSE(w.force_base);
}

TEST_F(TrashSealing, OnlyItsOwnDevice) {
  TrashWriter other{.folder = vault.folder, .device = id16(9)};
  auto p = other.seal(dev.writer, vault.key, {}, 1, 1);
  EXPECT_EQ(p.error().full(), "a device writes only its own trash records");
}

}  // namespace
}  // namespace brimlo::trash3
