#include "core/blockmap/reader.h"
#include "core/blockmap/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/storage_local.h"
#include "tests/support/blockmap_fixtures.h"
#include "tests/support/blockmap_world.h"
#include "tests/support/memory_storage.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::maps;

std::vector<MapRow> all_rows(const MapTable& t) {
  std::vector<MapRow> out;
  auto scan = t.scan();
  while (auto r = scan.next()) {
    EXPECT_TRUE(r->ok());
    if (r->ok()) out.push_back(**r);
  }
  return out;
}

TEST(BlockMapPull, AnotherDeviceFollowsPublishedBasesAndDeltas) {
  MapVault vault;
  auto& a = vault.device(0xa1);
  TempDir dir;
  auto s1 = std::move(LocalDirStorage::make("meta1", dir.path() / "meta1")).value();
  auto s2 = std::move(LocalDirStorage::make("meta2", dir.path() / "meta2")).value();
  std::vector<Storage*> metadata{s1.get(), s2.get()};
  MapTable own = std::move(MapTable::open(table_path(dir.path() / "a", vault.folder), vault.folder)).value();
  MapTable other = std::move(MapTable::open(table_path(dir.path() / "b", vault.folder), vault.folder)).value();
  const PackOwnership owns = [&](const Hash32& p) { return vault.view.pack_folder(p).value_or(vault.folder) == vault.folder; };

  const record::RecordStore store(*s2, vault.acceptor);
  record::RecordsRefused tally;
  for (uint8_t round = 1; round <= 4; ++round) {
    MapWriter w = MapWriter::from_view(vault.folder, a.id(), 1, vault.view, *record::RecordStore(*s1, vault.acceptor).highest_seq(
        record::StreamRef{record::Kind::BlockMap, vault.folder, a.id(), {}, {}}));
    WrittenPack pack;
    pack.pack = h(round);
    pack.storages = {"data"};
    for (uint8_t i = 0; i < 3; ++i) pack.members.push_back({h(static_cast<uint8_t>(round * 10 + i)), h(i, 1), i * 200u, 100, 60, 1});
    if (round == 3) w.pending_marks = {{h(10), h(1), 0, 1}};
    auto p = w.publish(a.records, metadata, std::vector{pack}, round, &own, vault.view);
    ASSERT_TRUE(p.ok()) << p.error().full();
    // Parts are padded, so one delta already weighs a quarter of its base: bases and deltas alternate.
    EXPECT_EQ(p->body.is_base(), round % 2 == 1) << int{round};
    vault.commit(a.id(), p->events);
    ASSERT_TRUE(p->apply_to(own, owns).ok());

    auto r = reader::pull(other, store, vault.view, tally);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->applied, 1u);
    EXPECT_TRUE(r->refused.empty());
  }
  EXPECT_EQ(other.writers, own.writers);
  EXPECT_EQ(other.packs, own.packs);
  EXPECT_EQ(all_rows(other), all_rows(own));
  EXPECT_EQ(other.rows, 12u);
  EXPECT_EQ(*other.marks_by(a.id()), *own.marks_by(a.id()));
  EXPECT_TRUE(tally.names.empty());

  struct stat before{}, after{};
  ASSERT_EQ(::stat(other.path.c_str(), &before), 0);
  auto again = reader::pull(other, store, vault.view, tally);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->applied, 0u);
  ASSERT_EQ(::stat(other.path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// One device's records put on a storage by hand, announced as each test needs.
struct PullWorld : ::testing::Test {
  MapVault vault;
  MapVault::Device& a = vault.device(0xa1);
  std::shared_ptr<MemoryStorage> memory = std::make_shared<MemoryStorage>("meta");
  FaultStorage storage{memory};
  record::RecordStore store{storage, vault.acceptor};
  record::RecordsRefused tally;
  TableDir d;
  MapTable table = d.open();
  std::map<uint64_t, Hash32> hashes;

  // Seals record `seq` on `base` holding block `seq` in pack `seq`, stores it,
  // announces it to the acceptor and, unless `ledger_base` is 0, to the ledger with that base.
  void put(uint64_t seq, uint64_t base, std::optional<uint64_t> ledger_base = std::nullopt) {
    BlockMap b = rec(a.id(), seq, base, {{h(static_cast<uint8_t>(seq)), 0}}, {entry(static_cast<uint8_t>(seq), 0, 0)});
    b.folder = vault.folder;
    b.prev = seq > 1 && hashes.contains(seq - 1) ? hashes[seq - 1] : Hash32{};
    auto sealed = a.records.seal(record::StreamRef{record::Kind::BlockMap, vault.folder, a.id(), {}, {}}, seq, base,
                                 record::KeyId::meta(vault.folder, 1), b);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full();
    hashes[seq] = sealed->hash;
    for (const auto& [name, bytes] : sealed->parts) ASSERT_TRUE(memory->put_if_absent(name, bytes).ok());
    vault.trust.announce(a.id(), {record::Kind::BlockMap, vault.folder, seq, base, sealed->part_count, sealed->hash,
                                  sealed->bytes, 1});
    const uint64_t lb = ledger_base.value_or(base);
    if (lb != 0) announce_map(vault.view, a.id(), vault.folder, seq, lb, sealed->hash, sealed->bytes, sealed->part_count);
    hold(vault.view, h(static_cast<uint8_t>(seq)), "data", vault.folder);
  }
  ApplyReport pull() {
    auto r = reader::pull(table, store, vault.view, tally);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : ApplyReport{};
  }
  std::vector<Hash32> objects() {
    std::vector<Hash32> out;
    for (const auto& r : all_rows(table)) out.push_back(r.object);
    return out;
  }
};

TEST_F(PullWorld, ReadsFromTheNewestBaseOrAfterTheTablesSeq) {
  for (uint64_t s = 1; s <= 5; ++s) put(s, s < 3 ? 1 : 3);
  storage.set_fault([](StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == StorageOp::GetBounded && (key.find("0000000000000001-") != std::string_view::npos ||
                                        key.find("0000000000000002-") != std::string_view::npos))
      return Error("records before the newest base are not read");
    return std::nullopt;
  });
  auto r = pull();
  EXPECT_EQ(r.applied, 3u);
  EXPECT_EQ(table.writers, (std::vector<WriterRow>{{a.id(), 3, 5, hashes[5]}}));

  const uint64_t lists = storage.calls(StorageOp::ListAfter);
  EXPECT_EQ(pull().applied, 0u);  // base 3, head 5: nothing to read
  EXPECT_EQ(storage.calls(StorageOp::ListAfter), lists);

  put(6, 6);
  put(7, 6);
  r = pull();
  EXPECT_EQ(r.applied, 2u);
  EXPECT_EQ(objects(), (std::vector<Hash32>{h(6), h(7)}));  // the new base replaced the device's rows
}

TEST_F(PullWorld, StreamsWithoutABaseOrAWriterRowAreNotRead) {
  put(2, 1);  // a delta whose base the ledger never announced
  EXPECT_EQ(pull().applied, 0u);
  EXPECT_EQ(storage.calls(StorageOp::ListAfter), 0u);
}

TEST_F(PullWorld, TheLedgerDecidesWhatIsTaken) {
  put(1, 1);
  put(2, 1);
  put(3, 1, 0);  // stored and accepted, not yet in the ledger's view
  auto r = pull();
  EXPECT_EQ(r.applied, 2u);
  EXPECT_TRUE(r.refused.empty());

  put(4, 1, 2);  // the ledger announced seq 4 on another base
  announce_map(vault.view, a.id(), vault.folder, 3, 1, hashes[3], 1);
  r = pull();
  EXPECT_EQ(r.applied, 1u);
  EXPECT_EQ(r.refused, (std::vector<RefusedRecord>{{a.id(), 4, "announced another base"}}));
  EXPECT_EQ(table.writers[0].seq, 3u);
}

TEST_F(PullWorld, AReadFailureFailsThePullBeforeAnythingIsApplied) {
  put(1, 1);
  storage.fail_nth(StorageOp::ListAfter, 1, Error("offline"));
  auto r = reader::pull(table, store, vault.view, tally);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "offline");
  EXPECT_TRUE(table.writers.empty());
}

}  // namespace
}  // namespace brimlo::blockmap
