#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/record/writer.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

namespace fs = std::filesystem;
using testing::id16;
using testing::LedgerDevice;

const Id16 kVault = id16(9);

// A device that appended batches 1..n, and an empty store `b` to look at them.
struct Rescanned {
  LedgerDevice a{1, kVault};
  std::vector<SignedRecord> batches;

  explicit Rescanned(int n) {
    for (int i = 0; i < n; ++i) batches.push_back(a.append());
  }
  LedgerStore& store() { return a.store(); }
  fs::path dev_dir() { return store().dir() / record::hex16(a.id()); }
  void remove_batch(uint64_t seq) { fs::remove(store().batch_path(a.id(), seq)); }
  // Writes part 0 of a checkpoint at `seq`; the rescan reads only its envelope.
  void write_checkpoint(uint64_t seq) {
    Header h;
    h.key_id = "ledger@0";
    h.vault = kVault;
    h.device = a.id();
    h.seq = seq;
    h.kind = kCheckpointKind;
    auto parts = envelope::seal_compressed(h, testing::test_ledger_key(),
                                           *record::RecordWriter::compress(std::vector<uint8_t>{1}), a.signing_key());
    ASSERT_TRUE(parts.ok());
    ASSERT_TRUE(LedgerStore::write_record(dev_dir() / fmt::format("checkpoint-{:016}-0000.rec", seq), (*parts)[0]).ok());
  }
  ledger::Rescan rescan() {
    auto r = store().rescan();
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? *r : ledger::Rescan{};
  }
};

TEST(LedgerRescan, RestoresTheHeadsFromFiles) {
  Rescanned t(3);
  const ledger::Head before = t.store().head(t.a.id());
  fs::remove(t.store().dir() / "heads.json");
  t.a.reopen();
  EXPECT_TRUE(t.store().heads_missing());
  EXPECT_EQ(t.store().head(t.a.id()).seq, 0u);
  const auto report = t.rescan();
  EXPECT_EQ(report, (ledger::Rescan{1, 3, 0, {}}));
  EXPECT_EQ(t.store().head(t.a.id()), before);
  EXPECT_FALSE(t.store().heads_missing());
  t.a.reopen();
  EXPECT_EQ(t.store().head(t.a.id()), before);
}

TEST(LedgerRescan, StopsAtAGapAndKeepsTheForkFlag) {
  Rescanned t(4);
  t.remove_batch(3);
  ASSERT_TRUE(t.store().mark_fork(t.a.id()).ok());
  t.rescan();
  const ledger::Head h = t.store().head(t.a.id());
  EXPECT_EQ(h.seq, 2u);
  EXPECT_EQ(h.hash, hex::encode(t.batches[1].hash));
  EXPECT_EQ(h.dropped, 0u);
  EXPECT_TRUE(h.forked);
}

TEST(LedgerRescan, CheckpointsGiveTheBase) {
  Rescanned t(12);
  t.write_checkpoint(10);
  t.write_checkpoint(4);
  for (uint64_t s = 1; s <= 5; ++s) t.remove_batch(s);
  EXPECT_EQ(t.rescan(), (ledger::Rescan{1, 7, 2, {}}));
  ledger::Head h = t.store().head(t.a.id());
  ASSERT_TRUE(h.base);
  EXPECT_EQ(h.base->seq, 10u);
  EXPECT_EQ(h.base->key_id, "ledger@0");
  EXPECT_EQ(h.base->head_hash, hex::encode(t.batches[9].hash));
  EXPECT_EQ(h.seq, 12u);
  EXPECT_EQ(h.dropped, 5u);

  // Without batch 10 the checkpoint keeps its base only through the old head.
  t.remove_batch(10);
  t.rescan();
  h = t.store().head(t.a.id());
  ASSERT_TRUE(h.base);
  EXPECT_EQ(h.base->seq, 10u);
  EXPECT_EQ(h.seq, 12u);
  t.store().set_head(t.a.id(), ledger::Head{});
  t.rescan();
  h = t.store().head(t.a.id());
  EXPECT_FALSE(h.base);  // checkpoint 4's batch is gone too
  EXPECT_EQ(h.seq, 0u);
  EXPECT_EQ(h.dropped, 0u);
}

TEST(LedgerRescan, MisplacedFilesAreSetAside) {
  Rescanned t(2);
  LedgerDevice other(2, kVault);
  auto foreign = other.append();
  const std::string dev = record::hex16(t.a.id());
  ASSERT_TRUE(LedgerStore::write_record(t.dev_dir() / "0000000000000003-0000.rec", foreign).ok());
  fs::copy_file(t.store().batch_path(t.a.id(), 1), t.dev_dir() / "0000000000000005-0000.rec");
  std::ofstream(t.dev_dir() / "0000000000000006-0000.rec") << "junk";
  // Not ledger files, or not device directories: left alone.
  fs::create_directories(t.store().dir() / "discarded");
  fs::create_directories(t.store().dir() / "0123456789abcdef0123456789abcdef" / "pending");
  std::ofstream(t.dev_dir() / "notes.txt") << "x";

  auto report = t.rescan();
  std::sort(report.damaged.begin(), report.damaged.end());
  EXPECT_EQ(report.devices, 1u);
  EXPECT_EQ(report.batches, 2u);
  EXPECT_EQ(report.damaged, (std::vector<std::string>{dev + "/0000000000000003-0000.rec",
                                                      dev + "/0000000000000005-0000.rec",
                                                      dev + "/0000000000000006-0000.rec"}) );
  auto noted = t.store().damaged();
  std::sort(noted.begin(), noted.end());
  EXPECT_EQ(noted, report.damaged);
  EXPECT_FALSE(fs::exists(t.dev_dir() / "0000000000000003-0000.rec"));
  EXPECT_TRUE(fs::exists(t.dev_dir() / "notes.txt"));
  EXPECT_EQ(t.store().devices(), std::vector<Id16>{t.a.id()});
}

TEST(LedgerRescan, RescanPromotesPending) {
  LedgerDevice a(1, kVault), b(2, kVault);
  auto r1 = a.append(), r2 = a.append();
  EXPECT_EQ(b.take(a, r2), IngestOutcome::Held);
  ASSERT_TRUE(LedgerStore::write_record(b.store().batch_path(a.id(), 1), r1).ok());
  auto report = b.store().rescan();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(b.store().head(a.id()).seq, 2u);
}

TEST(LedgerPrune, DropThroughStopsAtTheBase) {
  Rescanned t(6);
  LedgerStore& s = t.store();
  EXPECT_EQ(*s.drop_through(t.a.id(), 6), 0u);  // no base: nothing is covered
  ledger::Head h = s.head(t.a.id());
  h.base = ledger::Base{4, "ledger@0", hex::encode(t.batches[3].hash)};
  s.set_head(t.a.id(), h);
  t.remove_batch(2);
  EXPECT_EQ(*s.drop_through(t.a.id(), 9), 3u);  // 1, 3 and 4
  EXPECT_EQ(s.head(t.a.id()).dropped, 4u);
  EXPECT_EQ(*s.held_batches(s.dir(), t.a.id()), (std::set<uint64_t>{5, 6}));
  EXPECT_EQ(*s.drop_through(t.a.id(), 9), 0u);
  EXPECT_EQ(*s.hash_at(t.a.id(), 4), std::optional<Hash32>(t.batches[3].hash));
}

}  // namespace
}  // namespace brimlo::ledger3
