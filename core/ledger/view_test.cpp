#include "core/ledger/view.h"

#include <gtest/gtest.h>

namespace brimlo::ledger {
namespace {

Id id(std::string_view s) { return Id::from_text_unchecked(std::string(s)); }

Batch batch(std::string_view device, uint64_t seq, uint64_t lamport, std::vector<Event> events,
            std::map<Id, uint64_t> seen = {}) {
  return Batch{id(device), seq, std::nullopt, lamport, 100 + static_cast<int64_t>(lamport), std::move(events),
               std::move(seen)};
}

const std::string kPack(64, 'a');

ChunkStored stored(std::string_view folder, std::string_view chunk, std::string_view storage,
                   std::optional<PackLoc> pack = std::nullopt) {
  return ChunkStored{id(folder), id(chunk), "obj-" + std::string(chunk), std::string(storage), 10, std::move(pack)};
}

TEST(LedgerView, ApplyCountsAndAcknowledgements) {
  LedgerView v;
  v.apply(batch("d1", 1, 5, {}));
  EXPECT_EQ(v.batches, 1u);
  EXPECT_EQ(v.max_lamport, 5u);
  EXPECT_TRUE(v.acks.empty());
  Batch b = batch("d1", 2, 3, {FolderAdded{id("f")}, stored("f", "c", "s1")}, {{id("d2"), 4}});
  v.apply(b);
  LedgerView once = v;
  v.apply(b);  // idempotent but counted
  once.batches += 1;
  EXPECT_EQ(v, once);
  EXPECT_EQ(v.max_lamport, 5u);
  EXPECT_EQ(v.acks[id("d1")][id("d2")], 4u);
  const Location& l = v.chunks.at({id("f"), id("c")}).storages.at("s1");
  EXPECT_EQ(l.claimed_by, std::set<Id>{id("d1")});
  EXPECT_EQ(l.claimed_utc, 103);
  EXPECT_EQ(l.claimed_lamport, 3u);
}

TEST(LedgerView, EnrolmentsAndObjectsFollowTheLaterPosition) {
  LedgerView v;
  v.apply(batch("d1", 1, 4, {DeviceEnrolled{"first"}, DeviceEnrolled{"second"}}));
  EXPECT_EQ(v.devices[id("d1")], "second");
  EXPECT_EQ(v.devices_at[id("d1")], (EventPosition{4, id("d1"), 1, 1}));
  v.apply(batch("d2", 1, 4, {DeviceEnrolled{"other"}}));
  v.apply(batch("d1", 0, 3, {DeviceEnrolled{"older"}}));
  EXPECT_EQ(v.devices[id("d1")], "second");
  EXPECT_EQ(v.devices[id("d2")], "other");

  v.apply(batch("d2", 2, 9, {ChunkOnDevice{id("f"), id("c"), "new", 7}}));
  v.apply(batch("d1", 3, 8, {ChunkDropped{id("f"), id("c"), "old", "s"}}));
  const ChunkRecord& r = v.chunks.at({id("f"), id("c")});
  EXPECT_EQ(r.object, "new");
  EXPECT_EQ(r.size, 7u);
  EXPECT_EQ(r.devices, std::set<Id>{id("d2")});
  EXPECT_TRUE(r.storages.empty());  // neither holding nor dropping makes a location
  EXPECT_EQ(r.dropped.at("s"), 8u);
}

TEST(LedgerView, ManifestsSnapshotsAndRetirements) {
  LedgerView v;
  v.apply(batch("d1", 1, 2,
                {ManifestPublished{id("f"), 3, "h3", 1}, ManifestPublished{id("f"), 5, "", 1},
                 ManifestPublished{id("g"), 0, "h0", 1}, StorageRetired{"s"},
                 SnapshotExpired{id("b"), id("d9"), 1}, BackupStopped{id("b")}}));
  EXPECT_EQ(v.manifests.at({id("f"), id("d1")}), 5u);
  EXPECT_EQ(v.manifest_hashes.at({id("f"), id("d1")}), (std::pair<uint64_t, std::string>{3, "h3"}));
  EXPECT_EQ(v.manifest_hashes.at({id("g"), id("d1")}), (std::pair<uint64_t, std::string>{0, ""}));
  EXPECT_EQ(v.retired.at("s"), 2u);
  EXPECT_EQ(v.backups_stopped, std::set<Id>{id("b")});
  const SnapshotKey key{id("b"), id("d9"), 1};
  EXPECT_TRUE(v.snapshots.at(key).expired);
  EXPECT_FALSE(v.snapshots.at(key).taken);
  v.apply(batch("d9", 1, 3, {SnapshotTaken{id("b"), 1, 10, 20, 3, 4, "sh"}}));
  const SnapshotRecord& s = v.snapshots.at(key);
  EXPECT_TRUE(s.taken);
  EXPECT_TRUE(s.expired);
  EXPECT_EQ(s.hash, "sh");
  EXPECT_EQ(s.taken_at, (EventPosition{3, id("d9"), 1, 0}));
}

TEST(LedgerView, PackPlaces) {
  const PackLoc good{kPack, 0, 100, 262144};
  const PackLoc bad[] = {{std::string(64, 'A'), 0, 100, 262144},
                         {kPack, 0, 100, 524288},
                         {kPack, 262100, 100, 262144},
                         {kPack, 0, 0, 262144}};
  for (const auto& p : bad) {
    LedgerView v;
    v.apply(batch("d", 1, 1, {stored("f", "c", "s", p)}));
    const ChunkRecord& r = v.chunks.at({id("f"), id("c")});
    EXPECT_FALSE(r.storages.at("s").pack);
    EXPECT_EQ(r.storages.at("s").claimed_by.size(), 1u);
    EXPECT_EQ(r.object, "obj-c");
  }
  // Of two places at one lamport the greater stays, whatever the order.
  const PackLoc later{kPack, 200, 100, 262144};
  for (bool swap : {false, true}) {
    Location l;
    l.set_pack(swap ? later : good, 4);
    l.set_pack(swap ? good : later, 4);
    EXPECT_EQ(l.pack, later);
    l.set_pack(good, 3);
    EXPECT_EQ(l.pack, later);
    l.set_pack(good, 5);
    EXPECT_EQ(l.pack, good);
    EXPECT_EQ(l.pack_lamport, 5u);
  }
}

TEST(LedgerView, ScopedBatchesKeepOnlyWhatTheScopeAllows) {
  Batch b = batch("r", 1, 6, {stored("f", "c", "s"), FolderAdded{id("f")}, DeviceEnrolled{"replica"},
                               stored("", "packname", "s")},
                  {{id("x"), 1}});
  LedgerView v;
  v.apply_scoped(b, EventScope::replica());
  EXPECT_EQ(v.events_refused, 2u);
  EXPECT_EQ(v.batches, 1u);
  EXPECT_TRUE(v.acks.empty());
  EXPECT_TRUE(v.folders.empty());
  EXPECT_EQ(v.devices_at.at(id("r")).index, 0u);
  EXPECT_EQ(v.chunks.size(), 1u);
  EXPECT_TRUE(v.chunks.contains({Id(), id("packname")}));

  LedgerView f;
  f.apply_scoped(b, EventScope::one_folder(id("f")));
  EXPECT_EQ(f.events_refused, 2u);
  EXPECT_TRUE(f.chunks.contains({id("f"), id("c")}));

  LedgerView all;
  all.apply_scoped(b, EventScope::vault_wide());
  EXPECT_EQ(all.events_refused, 0u);
  EXPECT_EQ(all.acks.size(), 1u);
}

}  // namespace
}  // namespace brimlo::ledger
