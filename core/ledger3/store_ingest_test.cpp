#include <algorithm>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/store.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

namespace fs = std::filesystem;
using O = IngestOutcome;
using testing::id16;
using testing::LedgerDevice;

const Id16 kVault = id16(9);

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LedgerIngest, TwoDevicesConvergeInAnyOrder) {
  LedgerDevice a(1, kVault), b(2, kVault);
  std::vector<SignedRecord> from_a, from_b;
  for (int i = 0; i < 6; ++i) {
    from_a.push_back(a.append(i + 1));
    from_b.push_back(b.append(i + 1));
  }
  std::mt19937 rng(7);
  std::shuffle(from_a.begin(), from_a.end(), rng);
  std::shuffle(from_b.begin(), from_b.end(), rng);
  for (const auto& r : from_b) a.take(b, r);
  for (const auto& r : from_a) b.take(a, r);
  for (const Id16& d : {a.id(), b.id()}) {
    EXPECT_EQ(a.store().head(d), b.store().head(d));
    EXPECT_EQ(a.store().head(d).seq, 6u);
    EXPECT_TRUE(a.store().pending_seqs(d).empty());
  }
  EXPECT_EQ(a.store().all()->size(), 12u);
  // The next own batch acknowledges the other device's head.
  EXPECT_EQ(a.store().vault_seen(a.id()), (std::vector<std::pair<Id16, uint64_t>>{{b.id(), 6}}));
}

TEST(LedgerIngest, HeldBatchesArePromotedWhenTheGapCloses) {
  LedgerDevice a(1, kVault), b(2, kVault);
  auto r1 = a.append(), r2 = a.append(), r3 = a.append();
  EXPECT_EQ(b.take(a, r3), O::Held);
  EXPECT_EQ(b.take(a, r2), O::Held);
  EXPECT_EQ(b.store().pending_seqs(a.id()), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(b.take(a, r3), O::Known);  // already pending
  EXPECT_EQ(b.take(a, r1), O::Adopted);
  EXPECT_EQ(b.store().head(a.id()).seq, 3u);
  EXPECT_EQ(b.store().head(a.id()).hash, hex::encode(r3.hash));
  EXPECT_TRUE(b.store().pending_seqs(a.id()).empty());
  EXPECT_EQ(b.take(a, r1), O::Known);
  EXPECT_EQ(*b.store().held_batches(b.store().dir(), a.id()), (std::set<uint64_t>{1, 2, 3}));
}

TEST(LedgerIngest, ContradictionsMarkTheFork) {
  LedgerDevice a(1, kVault), b(2, kVault);
  for (int i = 0; i < 4; ++i) b.take(a, a.append());
  // Another chain of the same device from batch 5 on: a restored copy.
  LedgerDevice a_copy(1, kVault);
  ledger::Head h = a.store().head(a.id());
  h.hash = std::string(64, 'e');  // not the hash of the held batch 4
  a_copy.store().set_head(a_copy.id(), h);
  auto bad5 = a_copy.append();
  EXPECT_EQ(b.take(a, bad5), O::Contradicts);
  EXPECT_TRUE(b.store().head(a.id()).forked);
  EXPECT_NE(read_text(b.store().dir() / "heads.json").find("\"forked\": true"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.store().batch_path(a.id(), 5)));
  // Forked heads still take in the device's batches.
  EXPECT_EQ(b.take(a, a.append()), O::Adopted);
}

TEST(LedgerIngest, RestoredOwnLedgerIsDetectedAndStopsAppending) {
  LedgerDevice a(1, kVault);
  a.append();
  a.append();
  const fs::path saved = a.dir() / "saved";
  fs::copy(a.dir() / "ledger", saved, fs::copy_options::recursive);
  auto pushed3 = a.append();
  // The device directory comes back from the old copy and writes its own batch 3.
  fs::remove_all(a.dir() / "ledger");
  fs::rename(saved, a.dir() / "ledger");
  a.reopen();
  a.append();
  EXPECT_EQ(a.take(a, pushed3), O::Contradicts);
  auto r = a.store().append_own(a.id(), {}, {}, 9, testing::test_ledger_key(), "ledger@0", record::kZeroId,
                                a.signing_key());
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(a.store().batch_path(a.id(), 4)));
}

TEST(LedgerIngest, DistanceAndClockLimits) {
  LedgerDevice a(1, kVault), b(2, kVault), c(2, kVault);
  const std::string fake(64, 'd');
  a.store().set_head(a.id(), ledger::Head{65535, fake, false, std::nullopt, 0});
  auto held = a.append(5);  // seq 65536
  auto far = a.append(5);   // seq 65537
  EXPECT_EQ(b.take(a, far), O::TooFar);
  EXPECT_EQ(b.take(a, held), O::Held);
  // The base counts as reach.
  c.store().set_head(a.id(), ledger::Head{0, std::nullopt, false, ledger::Base{1, "ledger@0", fake}, 1});
  EXPECT_EQ(c.take(a, far), O::Held);
  EXPECT_EQ(b.take(a, held, true, 4), O::TooFar);
  EXPECT_FALSE(fs::exists(LedgerStore::pending_path(b.store().dir(), a.id(), 65537)));
}

TEST(LedgerIngest, BaseCoversDroppedBatches) {
  LedgerDevice a(1, kVault), b(2, kVault);
  auto r1 = a.append(), r2 = a.append(), r3 = a.append();
  // b stands on a checkpoint at 2 whose batches it dropped.
  b.store().set_head(a.id(), ledger::Head{2, hex::encode(r2.hash), false,
                                          ledger::Base{2, "ledger@0", hex::encode(r2.hash)}, 2});
  EXPECT_EQ(b.take(a, r1), O::Known);
  EXPECT_EQ(b.take(a, r2), O::Known);
  EXPECT_EQ(b.take(a, r3), O::Adopted);  // its prev is the base's hash

  LedgerDevice c(3, kVault);
  c.store().set_head(a.id(), ledger::Head{2, std::string(64, 'f'), false,
                                          ledger::Base{2, "ledger@0", std::string(64, 'f')}, 2});
  EXPECT_EQ(c.take(a, r2), O::Contradicts);
}

TEST(LedgerIngest, WithoutAKeyRecordsAreCheckedButNotOpened) {
  LedgerDevice a(1, kVault), b(2, kVault);
  auto r1 = a.append(50), r2 = a.append(50), r3 = a.append(50);
  EXPECT_EQ(b.take(a, r3, false, 1), O::Held);  // the clock limit needs an opened body
  auto p = LedgerStore::pending(b.store().dir(), a.id(), 3);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->opened);
  EXPECT_FALSE(p->prev);
  EXPECT_EQ(b.take(a, r1, false), O::Adopted);
  EXPECT_EQ(b.take(a, r2, false), O::Adopted);
  EXPECT_EQ(b.store().head(a.id()).seq, 3u);

  // Still refused: another vault, another signer.
  LedgerDevice stranger(4, id16(8));
  auto foreign = stranger.append();
  auto e = b.store().ingest_inner(std::nullopt, foreign, stranger.trust(), nullptr, UINT64_MAX, false);
  EXPECT_EQ(e.error().message(), "not a batch record of this vault");
  LedgerDevice other(5, kVault);
  e = b.store().ingest_inner(std::nullopt, a.append(), other.trust(), nullptr, UINT64_MAX, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), fmt::format("batch {}/4", record::hex16(a.id())));
}

TEST(LedgerIngest, StalePendingFilesAndNoHold) {
  LedgerDevice a(1, kVault), b(2, kVault);
  auto r1 = a.append(), r2 = a.append(), r3 = a.append();
  EXPECT_EQ(b.take(a, r3, true, UINT64_MAX, true), O::Adopted);  // no hold: written past the gap
  EXPECT_EQ(b.store().head(a.id()).seq, 3u);
  EXPECT_TRUE(fs::exists(b.store().batch_path(a.id(), 3)));

  LedgerDevice c(3, kVault);
  EXPECT_EQ(c.take(a, r2), O::Held);
  EXPECT_EQ(c.take(a, r1, true, UINT64_MAX, true), O::Adopted);  // promotes 2
  // A pending file the head already passed is deleted on the next promotion.
  PendingBatch stale{r1.encode(), false, std::nullopt};
  const fs::path path = LedgerStore::pending_path(c.store().dir(), a.id(), 1);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stale.encode().data()),
                                              static_cast<std::streamsize>(stale.encode().size()));
  ASSERT_TRUE(c.store().promote_pending(a.id()).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(c.store().head(a.id()).forked);
  // An undecodable pending file is deleted when read.
  std::ofstream(path) << "x";
  EXPECT_FALSE(LedgerStore::pending(c.store().dir(), a.id(), 1));
  EXPECT_FALSE(fs::exists(path));
}

TEST(LedgerIngest, AllListsHeldRecordsUpToTheHead) {
  LedgerDevice a(1, kVault), b(2, kVault);
  EXPECT_TRUE(b.store().all()->empty());
  auto r1 = a.append(), r2 = a.append();
  a.append();
  auto r4 = a.append();
  b.take(a, r1);
  b.take(a, r2);
  b.take(a, r4);  // pending, not listed
  auto all = b.store().all();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].hash, r2.hash);
}

}  // namespace
}  // namespace brimlo::ledger3
