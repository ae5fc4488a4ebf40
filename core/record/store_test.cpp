#include "core/record/store.h"

#include <gtest/gtest.h>

#include "core/storage_local.h"
#include "core/storage_wrappers.h"
#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"

namespace brimlo::record {
namespace {

using testing::id16;
using testing::NoteBody;

const Id16 kFolder = testing::RecordWorld::kFolder;
const Id16 kDevice = testing::RecordWorld::kDevice;
const StreamRef kManifest = testing::RecordWorld::kManifest;

// Signed records of one manifest stream put on a storage.
struct World : testing::RecordWorld {
  // Seals record `seq`, puts its parts and, unless told otherwise, announces it.
  void put(Storage& s, uint64_t seq, bool announce_it = true) {
    NoteBody body;
    body.text = fmt::format("record {}", seq);
    auto r = seal(body, seq);
    for (const auto& [name, bytes] : r.parts) ASSERT_TRUE(*s.put_if_absent(name, bytes));
    if (announce_it) announce(r);
  }
};

std::string part(uint64_t seq, uint16_t n = 0) { return *kManifest.part_name(seq, n); }

std::vector<uint64_t> seqs(const std::vector<Record<NoteBody>>& records) {
  std::vector<uint64_t> out;
  for (const auto& r : records) out.push_back(r.header.seq);
  return out;
}

struct LocalStore {
  testing::TempDir dir;
  std::shared_ptr<StorageCalls> calls = std::make_shared<StorageCalls>();
  std::unique_ptr<Storage> storage = std::make_unique<CountingStorage>(
      std::move(LocalDirStorage::make("local", dir.path())).value(), calls);
};

TEST(RecordStore, ReadsAfterAKnownSeq) {
  World w;
  LocalStore local;
  RecordStore store(*local.storage, w.acceptor);
  EXPECT_EQ(*store.highest_seq(kManifest), 0u) << "an empty stream";
  w.put(*local.storage, 1);
  EXPECT_EQ(*store.highest_seq(kManifest), 1u);
  w.put(*local.storage, 2);
  w.put(*local.storage, 3);

  RecordsRefused tally;
  auto read = store.read_after<NoteBody>(kManifest, 2, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ(seqs(read->accepted), std::vector<uint64_t>{3});
  EXPECT_EQ(read->accepted[0].body.text, "record 3");
  EXPECT_TRUE(read->unannounced.empty());
  EXPECT_TRUE(read->refused.empty());

  read = store.read_after<NoteBody>(kManifest, 3, tally);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->accepted.empty());
  EXPECT_EQ(read->left, 0u);
  EXPECT_EQ(*store.highest_seq(kManifest), 3u);
  EXPECT_TRUE(tally.names.empty());
}

TEST(RecordStore, HoldsAtMost64UnannouncedAndCountsTheRestUnread) {
  World w;
  LocalStore local;
  for (uint64_t seq = 1; seq <= 100; ++seq) w.put(*local.storage, seq, /*announce=*/false);
  RecordStore store(*local.storage, w.acceptor);
  RecordsRefused tally;
  uint64_t gets_before = local.calls->gets;
  auto read = store.read_after<NoteBody>(kManifest, 0, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ(read->unannounced.size(), 64u);
  EXPECT_EQ(read->unannounced.back().header.seq, 64u);
  EXPECT_EQ(read->left, 36u);
  EXPECT_EQ(local.calls->gets - gets_before, 64u) << "the other 36 are counted, not fetched";
  EXPECT_EQ(local.calls->manifest_lists, 1u);

  // The caller goes on from the last seq it handled.
  read = store.read_after<NoteBody>(kManifest, 64, tally);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->unannounced.size(), 36u);
  EXPECT_EQ(read->left, 0u);
}

TEST(RecordStore, ListingGroupsPartsAndSkipsForeignNames) {
  testing::MemoryStorage s;
  const std::string prefix = *kManifest.prefix();
  const std::string other_scope = *StreamRef{Kind::Manifest, id16(0x33), kDevice, {}, {}}.part_name(2, 0);
  for (const std::string& name :
       {part(0), part(1), part(2, 1), part(2, 0), part(4), prefix + ".0000000000000005-0000.rec.tmp-0123",
        prefix + "000000000000005-0000.rec", prefix + "0000000000000005-00000.rec", prefix + "x/0000000000000005-0000.rec",
        other_scope})
    ASSERT_TRUE(*s.put_if_absent(name, Bytes{1}));
  World w;
  RecordStore store(s, w.acceptor);
  auto listed = store.list_after(kManifest, 0);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  EXPECT_EQ(*listed, (std::vector<Listed>{{{part(1)}, 1}, {{part(2, 0), part(2, 1)}, 2}, {{part(4)}, 4}}))
      << "seq 0 is never listed";
  EXPECT_EQ(*store.list_after(kManifest, 2), (std::vector<Listed>{{{part(4)}, 4}}));

  auto grant = store.list_after(StreamRef{Kind::Grant, kFolder, kDevice, 3, std::nullopt}, 0);
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(grant.error().message(), "grant stream without its epoch or recipient");
}

TEST(RecordStore, CheckpointsAreListedApartFromBatches) {
  LocalStore local;
  const StreamRef checkpoint{Kind::Checkpoint, kZeroId, kDevice, {}, {}};
  const StreamRef batch{Kind::Batch, kZeroId, kDevice, {}, {}};
  for (const auto& name : {*checkpoint.part_name(3, 0), *checkpoint.part_name(3, 1), *batch.part_name(7, 0)})
    ASSERT_TRUE(*local.storage->put_if_absent(name, Bytes{1}));
  World w;
  RecordStore store(*local.storage, w.acceptor);
  EXPECT_EQ(*store.highest_seq(checkpoint), 3u);
  EXPECT_EQ(store.list_after(checkpoint, 0)->at(0).names.size(), 2u);
  EXPECT_EQ(*store.highest_seq(batch), 7u);
}

TEST(RecordStore, OversizePartIsARefusalNotARead) {
  World w;
  LocalStore local;
  w.put(*local.storage, 1);
  ASSERT_TRUE(*local.storage->put_if_absent(part(2), Bytes(kMaxPartBytes + 1, 0)));
  w.put(*local.storage, 3);
  RecordStore store(*local.storage, w.acceptor);
  RecordsRefused tally;
  auto read = store.read_after<NoteBody>(kManifest, 0, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ(seqs(read->accepted), (std::vector<uint64_t>{1, 3}));
  ASSERT_EQ(read->refused.size(), 1u);
  EXPECT_EQ(read->refused[0].name, part(2));
  EXPECT_EQ(read->refused[0].display(),
            fmt::format("record manifest 2 of {} refused: a part is larger than 32 MiB", hex16(kDevice)));
  EXPECT_EQ(tally.names.size(), 1u);
  EXPECT_EQ(tally.by_kind["manifest"], 1u);
}

TEST(RecordStore, StorageFailureEndsTheWholeRead) {
  World w;
  auto mem = std::make_shared<testing::MemoryStorage>();
  for (uint64_t seq = 1; seq <= 6; ++seq) w.put(*mem, seq);
  testing::FaultStorage faulty(mem);
  faulty.fail_nth(testing::StorageOp::GetBounded, 5, Error("read failed: disk gone"));
  RecordStore store(faulty, w.acceptor);
  RecordsRefused tally;
  auto read = store.read_after<NoteBody>(kManifest, 0, tally);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "read failed: disk gone");
}

TEST(RecordStore, RecordWhosePartsVanishedIsIncomplete) {
  World w;
  auto mem = std::make_shared<testing::MemoryStorage>();
  w.put(*mem, 1);
  w.put(*mem, 2);
  testing::FaultStorage faulty(mem);
  // Deleted by someone else between the listing and the read.
  faulty.set_fault([&](testing::StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == testing::StorageOp::GetBounded && key == part(1)) {
      EXPECT_TRUE(mem->remove(key).ok());
    }
    return std::nullopt;
  });
  RecordStore store(faulty, w.acceptor);
  RecordsRefused tally;
  auto read = store.read_after<NoteBody>(kManifest, 0, tally);
  ASSERT_TRUE(read.ok()) << read.error().full();
  EXPECT_EQ(seqs(read->accepted), std::vector<uint64_t>{2});
  ASSERT_EQ(read->refused.size(), 1u);
  const Refused& gone = read->refused[0];
  EXPECT_EQ(gone.name, part(1));
  EXPECT_EQ(gone.seq, 1u);
  EXPECT_EQ(gone.reason, Refusal(Incomplete{0, 0}));
  EXPECT_EQ(gone.display(), "record ? 1 of ? is incomplete: 0 of 0 parts");
  EXPECT_TRUE(tally.names.empty()) << "an incomplete record is not counted";
}

}  // namespace
}  // namespace brimlo::record
