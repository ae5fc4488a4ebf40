#include <gtest/gtest.h>

#include "core/ledger/view.h"

namespace brimlo::ledger {
namespace {

Id id(std::string_view s) { return Id::from_text_unchecked(std::string(s)); }

Batch batch(std::string_view device, uint64_t seq, uint64_t lamport, std::vector<Event> events,
            std::map<Id, uint64_t> seen = {}) {
  return Batch{id(device), seq, std::nullopt, lamport, static_cast<int64_t>(lamport), std::move(events),
               std::move(seen)};
}

const std::string kPack(64, 'b');

// A view that two devices wrote into, with verifications carried in as a cache would.
LedgerView shared_view() {
  LedgerView v;
  v.apply(batch("d1", 1, 1,
                {DeviceEnrolled{"one"}, FolderAdded{id("f")}, ManifestPublished{id("f"), 2, "h1", 1},
                 ChunkStored{id("f"), id("c"), "o", "s", 5, std::nullopt}, StorageRetired{"old"},
                 SnapshotTaken{id("b"), 1, 1, 2, 3, 4, "sh"}},
                {{id("d2"), 1}}));
  v.apply(batch("d2", 1, 2,
                {DeviceEnrolled{"two"}, ChunkStored{id("f"), id("c"), "o2", "s", 6, std::nullopt},
                 ChunkStored{id("f"), id("c"), "o2", "t", 6, std::nullopt}, ChunkDropped{id("f"), id("x"), "ox", "s"},
                 SnapshotTaken{id("b"), 2, 1, 2, 3, 4, "sh2"}, SnapshotExpired{id("b"), id("d2"), 2}}));
  Location& t = v.chunks.at({id("f"), id("c")}).storages.at("t");
  t.verified_by = {id("d1")};
  t.verified_utc = 77;
  return v;
}

TEST(LedgerMerge, RestrictingCutsToOneDevice) {
  LedgerView v = shared_view();
  LedgerView r = v.restricted_to(id("d1"));
  EXPECT_EQ(r.devices, (std::map<Id, std::string>{{id("d1"), "one"}}));
  EXPECT_EQ(r.manifest_hashes.size(), 1u);
  EXPECT_EQ(r.acks.size(), 1u);
  EXPECT_EQ(r.batches, 2u);
  const ChunkRecord& c = r.chunks.at({id("f"), id("c")});
  EXPECT_EQ(c.object, "o2");  // the value stays, its position (another device's) goes
  EXPECT_FALSE(c.object_at);
  EXPECT_EQ(c.storages.at("s").claimed_by, std::set<Id>{id("d1")});
  const Location& t = c.storages.at("t");  // verified by d1, claimed by d2 only
  EXPECT_TRUE(t.claimed_by.empty());
  EXPECT_EQ(t.claimed_utc, 0);
  EXPECT_EQ(t.claimed_lamport, 0u);
  EXPECT_EQ(t.verified_utc, 77);
  EXPECT_EQ(t.lamport, 2u);
  EXPECT_TRUE(r.chunks.contains({id("f"), id("x")}));  // kept for its drop
  EXPECT_TRUE(r.snapshots.at({id("b"), id("d2"), 2}).expired);
  EXPECT_EQ(r.snapshots.at({id("b"), id("d2"), 2}).hash, "");
  EXPECT_TRUE(r.snapshots.at({id("b"), id("d1"), 1}).taken);

  LedgerView nobody = v.restricted_to(id("zz"));
  EXPECT_EQ(nobody.folders, v.folders);
  EXPECT_EQ(nobody.retired, v.retired);
  EXPECT_EQ(nobody.max_lamport, v.max_lamport);
  EXPECT_TRUE(nobody.devices.empty() && nobody.manifests.empty() && nobody.acks.empty());
  EXPECT_EQ(nobody.chunks.size(), 1u);
  EXPECT_EQ(nobody.snapshots.size(), 1u);
}

TEST(LedgerMerge, MergingIsOrderFreeAndKeepsManifestHashes) {
  LedgerView a = shared_view().restricted_to(id("d1"));
  LedgerView b = shared_view().restricted_to(id("d2"));
  LedgerView ab, ba;
  ab.merge(a);
  ab.merge(b);
  ba.merge(b);
  ba.merge(a);
  EXPECT_EQ(ab, ba);
  EXPECT_EQ(ab.devices.size(), 2u);
  EXPECT_EQ(ab.manifest_hashes.at({id("f"), id("d1")}), (std::pair<uint64_t, std::string>{2, "h1"}));
  LedgerView twice = ab;
  twice.merge(a);
  EXPECT_EQ(twice.batches, ab.batches + a.batches);
  twice.batches = ab.batches;
  EXPECT_EQ(twice, ab);
  // Positions were cut away, so a record the merge creates gets no object text.
  EXPECT_EQ(ab.chunks.at({id("f"), id("c")}).object, "o2");
  LedgerView fresh;
  fresh.merge(a);
  EXPECT_EQ(fresh.chunks.at({id("f"), id("c")}).object, "");
}

TEST(LedgerMerge, LaterEnrolmentWinsInEitherOrder) {
  LedgerView early, late;
  early.apply(batch("d", 1, 1, {DeviceEnrolled{"early"}}));
  late.apply(batch("d", 2, 5, {DeviceEnrolled{"late"}}));
  for (bool swap : {false, true}) {
    LedgerView v;
    v.merge(swap ? late : early);
    v.merge(swap ? early : late);
    EXPECT_EQ(v.devices.at(id("d")), "late");
  }
}

TEST(LedgerMerge, FoldingObjectClaims) {
  const PackLoc place{kPack, 100, 50, 262144};
  LedgerView v;
  v.apply(batch("d1", 1, 1,
                {ChunkStored{id("f"), id("c1"), "loose", "s", 5, std::nullopt},
                 ChunkStored{id("f"), id("c2"), "o2", "s", 5, place}}));
  v.apply(batch("r", 1, 4,
                {ChunkStored{Id(), id("loose"), "loose", "far", 0, std::nullopt},
                 ChunkStored{Id(), id(kPack), kPack, "far", 0, std::nullopt},
                 ChunkStored{Id(), id("nothing"), "nothing", "far", 0, std::nullopt}}));
  v.fold_object_claims();
  EXPECT_EQ(v.object_claims, 3u);
  EXPECT_EQ(v.chunks.size(), 2u);
  const Location& loose = v.chunks.at({id("f"), id("c1")}).storages.at("far");
  EXPECT_EQ(loose.claimed_by, std::set<Id>{id("r")});
  EXPECT_EQ(loose.lamport, 0u);  // only claimers travel, not the claim's own numbers
  const Location& packed = v.chunks.at({id("f"), id("c2")}).storages.at("far");
  EXPECT_EQ(packed.pack, place);
  EXPECT_EQ(packed.pack_lamport, 4u);

  // Folding with nothing to fold keeps the count read from a cache.
  v.object_claims = 9;
  v.fold_object_claims();
  EXPECT_EQ(v.object_claims, 9u);

  // A place whose pack name is upper case still finds the claim, but is not valid to copy.
  LedgerView u;
  std::string upper(64, 'B');
  u.chunks[{id("f"), id("c")}].storages["s"].pack = PackLoc{upper, 0, 5, 262144};
  u.chunks[{Id(), id(kPack)}].storages["far"].claimed_by = {id("r")};
  u.fold_object_claims();
  const Location& far = u.chunks.at({id("f"), id("c")}).storages.at("far");
  EXPECT_EQ(far.claimed_by, std::set<Id>{id("r")});
  EXPECT_FALSE(far.pack);
}

}  // namespace
}  // namespace brimlo::ledger
