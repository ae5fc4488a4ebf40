#include "core/manifest3/reader.h"

#include <gtest/gtest.h>

#include "core/storage_local.h"
#include "tests/support/manifest_world.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::manifest3 {
namespace {

using testing::h32;
using testing::id16;
using testing::test_entry;

record::SealedRecord announced(const Id16& scope, uint64_t seq, uint64_t base) {
  record::SealedRecord r;
  r.scope = scope;
  r.seq = seq;
  r.base = base;
  return r;
}

TEST(FolderManifests, WantedStreams) {
  testing::FakeLedger ledger;
  const Id16 folder = id16(0xf0), own = id16(1);
  FolderManifests m{.folder = folder};
  EXPECT_TRUE(m.wanted(ledger, own).empty());
  ledger.announce(own, announced(folder, 5, 5));
  EXPECT_TRUE(m.wanted(ledger, own).empty());  // only the own stream

  // A base record and, after it, the newest record.
  auto chain = [&](uint8_t device, uint64_t base, uint64_t newest, const Id16& scope) {
    ledger.announce(id16(device), announced(scope, base, base));
    ledger.announce(id16(device), announced(scope, newest, base));
  };
  chain(2, 10, 12, folder);  // view at 3, base beyond it
  chain(3, 10, 13, folder);  // view at 12, base behind it
  chain(4, 2, 4, folder);    // view already at the newest
  chain(5, 2, 3, folder);    // no view
  chain(9, 9, 9, id16(0xf1));  // another folder
  for (uint8_t d : {6, 7, 8}) chain(d, 1, 2, folder);
  m.views[id16(2)].seq = 3;
  m.views[id16(3)].seq = 12;
  m.views[id16(4)].seq = 4;
  m.forked.insert(id16(6));
  ledger.forked.insert(id16(7));
  ledger.conflict(folder, id16(8));
  std::vector<Want> want = {{id16(2), 9, 12, true}, {id16(3), 12, 13, false}, {id16(5), 1, 3, true}};
  EXPECT_EQ(m.wanted(ledger, own), want);

  // A stream without any announced base is read from its start.
  testing::FakeLedger plain;
  plain.announce(id16(2), announced(folder, 4, 2));
  EXPECT_EQ(FolderManifests{.folder = folder}.wanted(plain, own), (std::vector<Want>{{id16(2), 0, 4, false}}));
}

struct Pulling : ::testing::Test {
  testing::ManifestVault vault;
  testing::TempDir dir;
  std::unique_ptr<LocalDirStorage> storage = std::move(LocalDirStorage::make("local", dir.path())).value();
  record::RecordStore store{*storage, vault.acceptor};
  testing::ManifestVault::Device& a = vault.device(1);
  const Id16 me = id16(2);
  FolderManifests seen{.folder = vault.folder};
  record::RecordsRefused tally;

  PullReport pull() {
    auto r = seen.pull(store, vault.ledger, me, tally);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : PullReport{};
  }
};

TEST_F(Pulling, RebuildsAnotherDevicesEntriesAndSetsAForkAside) {
  Files files;
  files["a"] = test_entry("a", a.id(), 1);
  files["b"] = test_entry("b", a.id(), 1);
  vault.publish(a, *storage, files);
  files["a"] = test_entry("a", a.id(), 2);
  vault.publish(a, *storage, files);
  files.erase("b");
  files["c"] = test_entry("c", a.id(), 3);
  vault.publish(a, *storage, files);

  PullReport r = pull();
  EXPECT_EQ(r.applied, 3u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(r.changed[a.id()], (std::set<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(seen.views.contains(a.id()));
  EXPECT_EQ(seen.views[a.id()].files, files);
  EXPECT_EQ(seen.views[a.id()].seq, 3u);
  EXPECT_EQ(pull().applied, 0u);  // up to date: nothing is read again

  // Record 4 on the storage is not the record 4 the ledger announced.
  Files announced_files = files, stored_files = files;
  announced_files["d"] = test_entry("d", a.id(), 4);
  stored_files["e"] = test_entry("e", a.id(), 4);
  auto announced = a.manifests.seal(a.writer, vault.key, announced_files, 50, 0);
  auto stored = a.manifests.seal(a.writer, vault.key, stored_files, 50, 0);
  ASSERT_TRUE(announced.ok() && stored.ok());
  for (const auto& [name, bytes] : (*stored)->sealed.parts) ASSERT_TRUE(*storage->put_if_absent(name, bytes));
  vault.announce(a.id(), (*announced)->sealed);

  r = pull();
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<record::NotAsAnnounced>(r.refused[0].reason));
  EXPECT_EQ(r.forked, std::vector<Id16>{a.id()});
  EXPECT_EQ(seen.views[a.id()].seq, 3u);  // the last good view stays
  EXPECT_TRUE(seen.forked.contains(a.id()));
  r = pull();
  EXPECT_TRUE(r.forked.empty());
  EXPECT_TRUE(r.refused.empty());
  EXPECT_TRUE(seen.wanted(vault.ledger, me).empty());
}

TEST_F(Pulling, ADeltaWithoutItsBaseLeavesNoView) {
  Files files;
  files["a"] = test_entry("a", a.id(), 1);
  auto base = vault.publish(a, *storage, files);
  files["a"] = test_entry("a", a.id(), 2);
  vault.publish(a, *storage, files);
  for (const auto& [name, bytes] : base->parts) ASSERT_TRUE(storage->remove(name).ok());

  PullReport r = pull();
  EXPECT_EQ(r.applied, 0u);
  EXPECT_TRUE(r.forked.empty());
  EXPECT_TRUE(seen.views.empty());
}

TEST_F(Pulling, UnannouncedRecordsWaitAndNothingIsReadWithoutStreams) {
  auto counted = std::make_shared<testing::FaultStorage>(std::make_shared<testing::MemoryStorage>());
  record::RecordStore counting{*counted, vault.acceptor};
  auto r = seen.pull(counting, vault.ledger, me, tally);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(counted->calls(testing::StorageOp::ListAfter), 0u);

  Files files;
  files["a"] = test_entry("a", a.id(), 1);
  vault.publish(a, *counted, files);
  files["a"] = test_entry("a", a.id(), 2);
  vault.publish(a, *counted, files, false);
  vault.ledger.announce(a.id(), announced(vault.folder, 2, 1));  // the ledger knows seq 2, trust does not yet
  r = seen.pull(counting, vault.ledger, me, tally);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->applied, 1u);
  EXPECT_EQ(r->unannounced, 1u);
  EXPECT_EQ(seen.views[a.id()].seq, 1u);
}

TEST(FolderManifests, ReferencedAndHeldObjects) {
  FolderManifests m;
  auto put = [&](uint8_t device, FileEntry e) {
    WriterView& v = m.views[id16(device)];
    v.device = id16(device);
    v.files[e.path] = std::move(e);
  };
  FileEntry shared = test_entry("s", id16(1), 5);  // object h32(6)
  put(2, shared);
  put(1, shared);
  FileEntry not_held = test_entry("n", id16(1), 7);  // object h32(8)
  not_held.held = false;
  put(1, not_held);
  FileEntry gone = test_entry("g", id16(2), 9);  // object h32(10)
  gone.deleted = true;
  put(2, gone);

  EXPECT_EQ(m.reference_set(), (std::set<Hash32>{h32(6), h32(8)}));
  HeldIndex held = m.held_index();
  EXPECT_EQ(held.devices, (std::set<Id16>{id16(1), id16(2)}));
  ASSERT_EQ(held.objects.size(), 1u);
  EXPECT_EQ(held.objects.at(h32(6)).size, 3u);
  EXPECT_EQ(held.holders(h32(6)), (std::vector<Id16>{id16(1), id16(2)}));
  EXPECT_TRUE(held.holders(h32(8)).empty());

  WriterView replaced;
  replaced.device = id16(2);
  m.insert_view(replaced);
  EXPECT_TRUE(m.views[id16(2)].files.empty());
}

}  // namespace
}  // namespace brimlo::manifest3
