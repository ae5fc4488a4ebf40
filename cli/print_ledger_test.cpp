#include "cli/print_ledger.h"

#include <gtest/gtest.h>

#include "cli/print.h"

namespace brimlo::cli::ledger_print {
namespace {

TEST(LedgerPrint, ListsOfEntriesAndDupes) {
  EXPECT_EQ(*render(true, std::vector<engine::LedgerEntry>{}, entries_text), "[]");
  EXPECT_EQ(*render(false, std::vector<engine::DupeGroup>{}, dupes_text), "");
  std::vector<engine::LedgerEntry> entries = {
      {std::string(32, 'a'), 3, 9, 100, 2, std::string(64, 'f')},
      {"b1", 4, 10, 100, 1, "abc"},
  };
  EXPECT_EQ(entries_text(entries),
            "aaaaaaaa #3 lamport 9 events 2 ffffffffffff\nb1 #4 lamport 10 events 1 abc");
  std::vector<engine::DupeGroup> groups = {{"h1", 12345678901, {"a.bin", "sub/b.bin"}}, {"h2", 5, {"x", "y"}}};
  EXPECT_EQ(dupes_text(groups), "12345678901 bytes: a.bin, sub/b.bin\n5 bytes: x, y");
}

TEST(LedgerPrint, Junk) {
  struct Case {
    engine::JunkReport report;
    std::string want;
  };
  const Case cases[] = {
      {{true, 4, {}, 0}, "no junk under this device's ledger name\n4 objects of this device verified and kept"},
      {{true, 1, {"s1: ledger/x/1", "s1: ledger/x/2"}, 0},
       "junk s1: ledger/x/1\njunk s1: ledger/x/2\nrun again with --yes to delete these\n1 objects of this device "
       "verified and kept"},
      {{false, 1, {"s1: ledger/x/1"}, 1}, "deleted s1: ledger/x/1\n1 objects of this device verified and kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(junk_text(c.report), c.want);
}

TEST(LedgerPrint, Status) {
  engine::LedgerStatus s;
  s.health.notes = {"one note"};
  engine::LedgerDeviceStatus me;
  me.device = "0123456789abcdef0123456789abcdef";
  me.this_device = me.revoked = me.forked = true;
  me.head = 20;
  me.checkpoint = 16;
  me.dropped = 8;
  me.held = {
      {"this device", false, 20, 1, 20, {8, 16}, std::nullopt},
      {"cold-disk", true, 5, 1, std::nullopt, {}, std::nullopt},
      {"s3", true, 5, 1, 5, {}, std::string("access denied")},
  };
  engine::LedgerDeviceStatus other;
  other.device = "abc";
  other.name = "phone";
  other.head = 3;
  s.devices = {me, other};
  EXPECT_EQ(describe_ledger_status(s),
            "ledger: ok\nnote: one note\n"
            "01234567 ? (this device) (removed) FORKED: head #20, checkpoint #16, batches up to #8 dropped here\n"
            "  this device: 20 batches #1..#20, checkpoint #8, #16\n"
            "  cold-disk (cold): no batches\n"
            "  s3: not listed (access denied)\n"
            "abc phone: head #3");
}

TEST(LedgerPrint, RebuildTextAndItsReading) {
  engine::LedgerRebuildReport r;
  EXPECT_EQ(describe_rebuild(r),
            "nothing of this device's ledger is on any storage\n"
            "other devices: 0 batches and 0 checkpoints downloaded again\nledger: ok");
  r.local.damaged = {"a.batch", "b.batch"};
  r.own_found_on_storages = true;
  r.own_head_before = 3;
  r.own_head_after = 9;
  r.adopted_batches = 6;
  r.adopted_checkpoint = 8;
  r.discarded_unpublished = {4, 5};
  r.events_requeued = 7;
  r.batches_pulled = 2;
  r.checkpoints_pulled = 1;
  r.manifests_caught_up = 1;
  r.reenrolled = true;
  engine::StorageRebuildReport s;
  s.folders = 2;
  s.bytes_verified = 1500;
  s.storages_listed = {"s1", "s2"};
  s.storages_skipped_cold = {"vault"};
  s.folders_skipped = {"Locked"};
  r.from_storage = s;
  r.notes = {"n1"};
  const std::string want =
      "local files set aside (unreadable): a.batch, b.batch\n"
      "this device's ledger: #3 before, #9 now (6 batches adopted from the storages, checkpoint #8)\n"
      "batches never published set aside: [4, 5]; their 7 events are signed again\n"
      "other devices: 2 batches and 1 checkpoints downloaded again\n"
      "1 folders continue after a manifest this device published later\n"
      "this device enrolled again under its name\n"
      "from the storages: 2 folders (0 manifests, 0 snapshots), 0 objects named, 0 claims written (0 known already), "
      "0 verified (1.5 kB), 0 not read, 0 damaged (queued for repair), 0 missing everywhere; listed s1, s2; cold not "
      "read: vault (add --confirm-cold-read)\n"
      "folders skipped (locked): Locked\n"
      "note: n1\n"
      "ledger: ok";
  EXPECT_EQ(describe_rebuild(r), want);
  // What the service sends back reads into the same report.
  auto back = rebuild_from_json(r.to_json());
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(describe_rebuild(*back), want);
  EXPECT_EQ(back->to_json(), r.to_json());
  EXPECT_FALSE(rebuild_from_json(json::parse(R"({"own_head_before":1})").value()).ok());  // no health
}

}  // namespace
}  // namespace brimlo::cli::ledger_print
