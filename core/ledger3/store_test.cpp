#include "core/ledger3/store.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"

namespace brimlo::ledger3 {
namespace {

namespace fs = std::filesystem;
using testing::id16;
using testing::LedgerDevice;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

LedgerStore open_at(const fs::path& dir) {
  auto s = LedgerStore::open(dir, id16(9));
  EXPECT_TRUE(s.ok()) << s.error().full();
  return std::move(s).value();
}

TEST(LedgerStoreOpen, EmptyDirectoryWritesNothing) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "ledger";
  LedgerStore s = open_at(dir);
  EXPECT_TRUE(s.devices().empty());
  EXPECT_TRUE(s.heads_missing());
  EXPECT_TRUE(s.damaged().empty());
  EXPECT_EQ(s.pushed_max(), 0u);
  EXPECT_EQ(s.pruned("s3"), 0u);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(s.head(id16(1)), ledger::Head{});
}

TEST(LedgerStoreOpen, DamagedStateFilesAreSetAside) {
  testing::TempDir tmp;
  tmp.write("ledger/heads.json", R"({"heads": {"00000000000000000000000000000001": {"seq": 3}}})");
  tmp.write("ledger/pushed.json", R"({"pruned": {}})");
  LedgerStore s = open_at(tmp.path() / "ledger");
  EXPECT_FALSE(s.heads_missing());
  EXPECT_EQ(s.damaged(), (std::vector<std::string>{"heads.json", "pushed.json"}));
  EXPECT_TRUE(s.devices().empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "ledger/heads.json"));
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(tmp.path() / "ledger"))
    aside += e.path().filename().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(aside, 2u);
}

TEST(LedgerStoreOpen, ReadsHeadsAndPushedWithDefaults) {
  testing::TempDir tmp;
  const std::string dev = "000102030405060708090a0b0c0d0e0f";
  tmp.write("ledger/heads.json", R"({"heads": {")" + dev + R"(": {"seq": 3, "forked": false},
      "../../etc": {"seq": 1, "forked": false}, "ABCDEF": {"seq": 2, "forked": true}}})");
  tmp.write("ledger/pushed.json", R"({"storages": {"s3": 4, "home": 7}})");
  LedgerStore s = open_at(tmp.path() / "ledger");
  EXPECT_TRUE(s.damaged().empty());
  const Id16 id = *record::parse_id16(dev);
  EXPECT_EQ(s.devices(), std::vector<Id16>{id});  // keys that are not ids never become paths
  EXPECT_EQ(s.head(id), (ledger::Head{3, std::nullopt, false, std::nullopt, 0}));
  EXPECT_EQ(s.pushed().storages.size(), 2u);
  EXPECT_TRUE(s.pushed().pruned.empty());
  EXPECT_TRUE(s.pushed().prefix.empty());
  EXPECT_EQ(s.pushed_max(), 7u);
}

TEST(LedgerStoreHeads, SaveWritesHeadsInOrder) {
  testing::TempDir tmp;
  LedgerStore s = open_at(tmp.path());
  s.set_head(id16(2), ledger::Head{5, std::string(64, 'a'), false, ledger::Base{4, "ledger@0", std::string(64, 'b')}, 3});
  s.set_head(id16(1), ledger::Head{});
  ASSERT_TRUE(s.save_heads().ok());
  const std::string text = read_text(tmp.path() / "heads.json");
  EXPECT_LT(text.find(record::hex16(id16(1))), text.find(record::hex16(id16(2))));
  EXPECT_NE(text.find("\"hash\": null"), std::string::npos);
  EXPECT_LT(text.find("\"forked\": false,\n      \"base\""), text.find("\"dropped\": 3"));
  LedgerStore again = open_at(tmp.path());
  EXPECT_EQ(again.head(id16(2)), s.head(id16(2)));
  EXPECT_FALSE(again.heads_missing());
}

TEST(LedgerStoreHeads, HashAtFallsBackToTheBase) {
  testing::TempDir tmp;
  LedgerStore s = open_at(tmp.path());
  EXPECT_FALSE(*s.hash_at(id16(1), 0));
  EXPECT_FALSE(*s.hash_at(id16(1), 4));
  s.set_head(id16(1), ledger::Head{6, std::nullopt, false, ledger::Base{4, "ledger@0", std::string(64, 'c')}, 4});
  auto h = s.hash_at(id16(1), 4);
  ASSERT_TRUE(h.ok() && *h);
  EXPECT_EQ(hex::encode(**h), std::string(64, 'c'));
  EXPECT_FALSE(*s.hash_at(id16(1), 3));
  // A damaged record file is an error, not an absent one.
  tmp.write(record::hex16(id16(1)) + "/0000000000000003-0000.rec", "junk");
  EXPECT_FALSE(s.hash_at(id16(1), 3).ok());
}

TEST(LedgerStoreOwn, AppendsAChain) {
  LedgerDevice a(1, id16(9));
  auto r1 = a.append(10);
  auto r2 = a.append(11);
  EXPECT_EQ(r1.seq, 1u);
  EXPECT_EQ(r2.seq, 2u);
  auto b1 = Batch::from_compact(*LedgerRecord::open(r1, testing::test_ledger_key(), kBatchOpenLimit));
  auto b2 = Batch::from_compact(*LedgerRecord::open(r2, testing::test_ledger_key(), kBatchOpenLimit));
  ASSERT_TRUE(b1.ok() && b2.ok());
  EXPECT_EQ(b1->prev, Hash32{});
  EXPECT_EQ(b2->prev, r1.hash);
  EXPECT_EQ(b2->clock, 11u);
  EXPECT_EQ(b2->device, a.id());
  EXPECT_EQ(a.store().head(a.id()).hash, hex::encode(r2.hash));
  auto on_disk = LedgerStore::read_record(a.store().batch_path(a.id(), 2));
  ASSERT_TRUE(on_disk.ok() && *on_disk);
  EXPECT_EQ((*on_disk)->hash, r2.hash);
  a.reopen();
  EXPECT_EQ(a.store().head(a.id()).seq, 2u);
}

TEST(LedgerStoreOwn, ForkedOrDamagedHeadRefusesToAppend) {
  LedgerDevice a(1, id16(9));
  a.append();
  ASSERT_EQ(*a.store().mark_fork(a.id()), IngestOutcome::Contradicts);
  auto r = a.store().append_own(a.id(), {}, {}, 1, testing::test_ledger_key(), "ledger@0", record::kZeroId,
                                a.signing_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "this device's ledger is forked (restored from an old copy?); refusing to append");
  EXPECT_FALSE(fs::exists(a.store().batch_path(a.id(), 2)));
  a.reopen();
  EXPECT_TRUE(a.store().head(a.id()).forked);
  ASSERT_TRUE(a.store().clear_fork(a.id()).ok());

  ledger::Head h = a.store().head(a.id());
  h.hash = "abc";
  a.store().set_head(a.id(), h);
  r = a.store().append_own(a.id(), {}, {}, 1, testing::test_ledger_key(), "ledger@0", record::kZeroId,
                           a.signing_key());
  EXPECT_EQ(r.error().message(), fmt::format("head hash of {} is damaged", record::hex16(a.id())));
}

TEST(LedgerStoreOwn, AppendActionSplitsAndCountsClocks) {
  LedgerDevice a(1, id16(9));
  uint64_t clock = 5;
  auto one = a.store().append_action(a.id(), {}, {}, clock, testing::test_ledger_key(), "ledger@0", record::kZeroId,
                                     a.signing_key());
  ASSERT_TRUE(one.ok()) << one.error().full();
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(clock, 6u);
  auto two = a.store().append_action(a.id(), std::vector<RawEvent>(65537, RawEvent{10, std::vector<uint8_t>(16)}),
                                     {}, clock, testing::test_ledger_key(), "ledger@0", record::kZeroId,
                                     a.signing_key());
  ASSERT_TRUE(two.ok()) << two.error().full();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(clock, 8u);
  auto last = Batch::from_compact(*LedgerRecord::open((*two)[1], testing::test_ledger_key(), kBatchOpenLimit));
  EXPECT_EQ(last->clock, 8u);
  EXPECT_EQ(last->seq, 3u);
  EXPECT_EQ(last->events.size(), 1u);
}

TEST(LedgerStoreOwn, VaultSeenAndPushedTable) {
  testing::TempDir tmp;
  LedgerStore s = open_at(tmp.path());
  s.set_head(id16(1), ledger::Head{4, std::nullopt, false, std::nullopt, 0});
  s.set_head(id16(2), ledger::Head{});
  s.set_head(id16(3), ledger::Head{2, std::nullopt, false, std::nullopt, 0});
  EXPECT_EQ(s.vault_seen(id16(3)), (std::vector<std::pair<Id16, uint64_t>>{{id16(1), 4}}));

  ASSERT_TRUE(s.set_pushed_prefix("s3", 4).ok());
  ASSERT_TRUE(s.set_pushed("home", 9).ok());
  ASSERT_TRUE(s.set_pushed("home", 2).ok());  // a lower value replaces a higher one
  ASSERT_TRUE(s.set_pruned("s3", 3).ok());
  EXPECT_EQ(s.pushed_max(), 4u);
  LedgerStore again = open_at(tmp.path());
  EXPECT_EQ(again.pushed(), s.pushed());
  EXPECT_EQ(again.pruned("s3"), 3u);
  // Unchanged values write nothing.
  fs::remove(tmp.path() / "pushed.json");
  ASSERT_TRUE(s.set_pushed_prefix("s3", 4).ok());
  ASSERT_TRUE(s.set_pushed("home", 2).ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "pushed.json"));
}

TEST(LedgerStoreOwn, DiscardOwnStepsBack) {
  LedgerDevice a(1, id16(9));
  auto r1 = a.append();
  a.append();
  LedgerStore& s = a.store();
  EXPECT_EQ(s.discard_own(a.id(), 1).error().message(), "only the newest batch can be set aside");
  ASSERT_TRUE(s.discard_own(a.id(), 2).ok());
  EXPECT_FALSE(fs::exists(s.batch_path(a.id(), 2)));
  size_t moved = 0;
  for (const auto& e : fs::directory_iterator(s.dir() / "discarded"))
    moved += e.path().filename().string().starts_with(record::hex16(a.id()) + "-0000000000000002-");
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(s.head(a.id()).seq, 1u);
  EXPECT_EQ(s.head(a.id()).hash, hex::encode(r1.hash));
  // The file already gone: only the head moves.
  fs::remove(s.batch_path(a.id(), 1));
  ASSERT_TRUE(s.discard_own(a.id(), 1).ok());
  EXPECT_EQ(s.head(a.id()).seq, 0u);
  EXPECT_FALSE(s.head(a.id()).hash);
  EXPECT_EQ(s.discard_own(a.id(), 0).error().message(), "only the newest batch can be set aside");
}

}  // namespace
}  // namespace brimlo::ledger3
