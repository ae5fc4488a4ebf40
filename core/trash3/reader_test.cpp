#include "core/trash3/reader.h"

#include <gtest/gtest.h>

#include "core/manifest3/reader.h"
#include "core/trash3/writer.h"
#include "tests/support/manifest_world.h"
#include "tests/support/memory_storage.h"

namespace brimlo::trash3 {
namespace {

using testing::id16;
using testing::test_entry;

record::SealedRecord announced(const Id16& scope, uint64_t seq, uint64_t base,
                               record::Kind kind = record::Kind::Trash) {
  record::SealedRecord r;
  r.kind = kind;
  r.scope = scope;
  r.seq = seq;
  r.base = base;
  return r;
}

TEST(FolderTrash, WantedStreams) {
  testing::FakeLedger ledger;
  const Id16 folder = id16(0xf0), own = id16(1);
  FolderTrash t{.folder = folder};
  auto chain = [&](uint8_t device, uint64_t base, uint64_t newest, const Id16& scope,
                   record::Kind kind = record::Kind::Trash) {
    ledger.announce(id16(device), announced(scope, base, base, kind));
    ledger.announce(id16(device), announced(scope, newest, base, kind));
  };
  chain(1, 1, 5, folder);    // the own stream
  chain(2, 40, 41, folder);  // held at 12, base beyond it
  chain(3, 40, 46, folder);  // held at 45, base behind it
  chain(4, 2, 4, folder);    // already at the newest
  chain(5, 2, 3, folder);    // not held
  chain(9, 9, 9, id16(0xf1));                        // another folder
  chain(10, 1, 2, folder, record::Kind::Manifest);  // another kind
  for (uint8_t d : {6, 7, 8}) chain(d, 1, 2, folder);
  t.devices[id16(2)].seq = 12;
  t.devices[id16(3)].seq = 45;
  t.devices[id16(4)].seq = 4;
  t.forked.insert(id16(6));
  ledger.forked.insert(id16(7));
  ledger.conflict(folder, id16(8), record::Kind::Trash);
  std::vector<Want> want = {{id16(2), 39, 41, true}, {id16(3), 45, 46, false}, {id16(5), 1, 3, true}};
  EXPECT_EQ(t.wanted(ledger, own), want);

  DeviceTrash replaced;
  replaced.device = id16(2);
  t.insert(replaced);
  EXPECT_EQ(t.devices[id16(2)].seq, 0u);
}

struct TrashPulling : ::testing::Test {
  testing::ManifestVault vault;
  std::shared_ptr<testing::MemoryStorage> storage = std::make_shared<testing::MemoryStorage>();
  record::RecordStore store{*storage, vault.acceptor};
  testing::ManifestVault::Device& a = vault.device(1);
  TrashWriter writer{.folder = vault.folder, .device = a.id()};
  const Id16 me = id16(2);
  FolderTrash seen{.folder = vault.folder};
  record::RecordsRefused tally;
  uint64_t lamport = 0;

  Entry entry(std::string path, uint64_t clock) {
    Entry e;
    e.path = std::move(path);
    e.deleted_by = a.id();
    e.clock = clock;
    e.id = entry_id(vault.folder, e.path, a.id(), clock);
    return e;
  }
  // Seals, stores and commits; announces unless told not to.
  record::SealedRecord publish(const TrashSnapshot& s, bool announce = true) {
    auto p = writer.seal(a.writer, vault.key, s, ++lamport, 1000);
    EXPECT_TRUE(p.ok() && p->has_value());
    record::SealedRecord sealed = (*p)->sealed;
    for (const auto& [name, bytes] : sealed.parts) EXPECT_TRUE(*storage->put_if_absent(name, bytes));
    writer.commit(std::move(**p));
    if (announce) vault.announce(a.id(), sealed);
    return sealed;
  }
  PullReport pull() {
    auto r = seen.pull(store, vault.ledger, me, tally);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : PullReport{};
  }
};

TEST_F(TrashPulling, AnotherDeviceRebuildsTheTrash) {
  TrashSnapshot s;
  for (uint64_t i = 1; i <= 3; ++i) s.entries[entry("f" + std::to_string(i), i).id] = entry("f" + std::to_string(i), i);
  publish(s);
  const Entry gone = s.entries.begin()->second;
  s.entries.erase(gone.id);
  s.removals[gone.id] = Removal{gone.id, 5, true, 0, 2};
  publish(s);
  s.versions[gone.id] = gone;
  publish(s);

  PullReport r = pull();
  EXPECT_EQ(r.applied, 3u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_TRUE(r.changed.empty());
  ASSERT_TRUE(seen.devices.contains(a.id()));
  EXPECT_EQ(seen.devices[a.id()].snapshot, s);
  EXPECT_EQ(seen.devices[a.id()].seq, 3u);
  EXPECT_EQ(seen.devices[a.id()].hash, writer.hash);
  EXPECT_EQ(pull().applied, 0u);

  // A newer base after records this reader never saw is read from the base on.
  writer.force_base = true;
  s.entries.clear();
  publish(s);
  s.entries[entry("late", 9).id] = entry("late", 9);
  publish(s);
  EXPECT_EQ(seen.wanted(vault.ledger, me), (std::vector<Want>{{a.id(), 3, 5, true}}));
  r = pull();
  EXPECT_EQ(r.applied, 2u);
  EXPECT_EQ(seen.devices[a.id()].snapshot, s);
}

TEST_F(TrashPulling, ARecordUnlikeItsAnnouncementSetsTheDeviceAside) {
  TrashSnapshot s;
  publish(s);
  TrashSnapshot announced_s = s, stored_s = s;
  announced_s.entries[entry("d", 4).id] = entry("d", 4);
  stored_s.entries[entry("e", 4).id] = entry("e", 4);
  auto announced_p = writer.seal(a.writer, vault.key, announced_s, 50, 0);
  auto stored_p = writer.seal(a.writer, vault.key, stored_s, 50, 0);
  for (const auto& [name, bytes] : (*stored_p)->sealed.parts) ASSERT_TRUE(*storage->put_if_absent(name, bytes));
  vault.announce(a.id(), (*announced_p)->sealed);

  PullReport r = pull();
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<record::NotAsAnnounced>(r.refused[0].reason));
  EXPECT_EQ(r.forked, std::vector<Id16>{a.id()});
  EXPECT_EQ(seen.devices[a.id()].seq, 1u);
  EXPECT_TRUE(pull().forked.empty());
  EXPECT_TRUE(seen.wanted(vault.ledger, me).empty());
}

TEST_F(TrashPulling, UnannouncedRecordsWaitAndADeltaAloneLeavesNothing) {
  TrashSnapshot s;
  auto base = publish(s);
  s.entries[entry("a", 1).id] = entry("a", 1);
  auto second = publish(s, false);
  vault.ledger.announce(a.id(), second);  // the ledger lists it, the announcement is not known yet
  PullReport r = pull();
  EXPECT_EQ(r.applied, 1u);
  EXPECT_EQ(r.unannounced, 1u);
  EXPECT_EQ(seen.devices[a.id()].seq, 1u);

  // Without its base a delta applies nowhere, and the device is not kept.
  FolderTrash fresh{.folder = vault.folder};
  vault.announce(a.id(), second);
  for (const auto& [name, bytes] : base.parts) ASSERT_TRUE(storage->remove(name).ok());
  auto again = fresh.pull(store, vault.ledger, me, tally);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->applied, 0u);
  EXPECT_TRUE(again->forked.empty());
  EXPECT_TRUE(fresh.devices.empty());
}

// A stream whose third record is gone from the storage, while the ledger still
// points the reader before it: record 3 cannot apply, record 4 (a base) could.
// The trash reader stops the stream at the first record it cannot apply; the
// manifest reader goes on and applies the base.
TEST_F(TrashPulling, StopsAStreamAtItsFirstSkipUnlikeTheManifestReader) {
  const Id16 folder = vault.folder;
  TrashSnapshot s;
  publish(s);
  std::vector<record::SealedRecord> trash;
  for (uint64_t i = 2; i <= 4; ++i) {
    s.entries[entry("t" + std::to_string(i), i).id] = entry("t" + std::to_string(i), i);
    if (i == 4) writer.force_base = true;
    trash.push_back(publish(s, false));
  }
  manifest3::Files files;
  files["m"] = test_entry("m", a.id(), 1);
  vault.publish(a, *storage, files);
  std::vector<record::SealedRecord> manifests;
  for (uint64_t i = 2; i <= 4; ++i) {
    files["m"] = test_entry("m", a.id(), i);
    if (i == 4) a.manifests.needs_base = true;
    manifests.push_back(*vault.publish(a, *storage, files, false));
  }
  for (auto* list : {&trash, &manifests}) {
    for (auto& rec : *list) {
      vault.trust.announce(a.id(), {rec.kind, rec.scope, rec.seq, rec.base, rec.part_count, rec.hash, rec.bytes, 1});
      vault.ledger.announce(a.id(), announced(folder, rec.seq, 1, rec.kind));  // the ledger lags on the base
    }
    for (const auto& [name, bytes] : (*list)[0].parts) ASSERT_TRUE(storage->remove(name).ok());
  }

  // Both readers read records 1, 3 and 4: 3 is a gap after 1, 4 a base.
  PullReport r = pull();
  EXPECT_EQ(r.applied, 1u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(seen.devices[a.id()].seq, 1u);
  manifest3::FolderManifests views{.folder = folder};
  auto m = views.pull(store, vault.ledger, me, tally);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->applied, 2u);
  EXPECT_EQ(views.views[a.id()].seq, 4u);
}

TEST_F(TrashPulling, AStorageErrorEndsThePull) {
  auto faulty = std::make_shared<testing::FaultStorage>(storage);
  publish({});
  faulty->fail_nth(testing::StorageOp::GetBounded, 1, Error("the disk went away"));
  record::RecordStore failing{*faulty, vault.acceptor};
  EXPECT_FALSE(seen.pull(failing, vault.ledger, me, tally).ok());
  EXPECT_TRUE(seen.devices.empty());
}

}  // namespace
}  // namespace brimlo::trash3
