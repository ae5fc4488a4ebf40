#include "core/engine/ledger_rebuild.h"

#include <gtest/gtest.h>

#include "core/engine/ledger3_ops.h"
#include "core/ledger3/view.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/upkeep_world.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;
using testing::UpkeepWorld;

Result<LedgerRebuildReport> rebuild(UpkeepWorld& w, RebuildOptions options = {}) {
  return ledger_rebuild(*w.ops, options);
}

std::vector<uint8_t> view_bytes(UpkeepWorld& w) {
  w.ops->reset_view();
  auto view = w.ops->view3();
  EXPECT_TRUE(view.ok()) << view.error().full();
  return view.ok() ? view->to_compact() : std::vector<uint8_t>{};
}

TEST(LedgerRebuild, ADeletedLedgerComesBackFromTheStoragesWithTheSameView) {
  UpkeepWorld w;
  w.host.keys = {};
  w.host.keys.insert(0, testing::test_ledger_key().clone());
  testing::LedgerDevice other(2, *record::parse_id16(w.host.vault));
  membership3::DeviceRecord other_record;
  other_record.device = other.id();
  other_record.signing_key = other.signing_key().verifying_key().to_bytes();
  auto know_other = [&] { w.ops->core().members.devices.devices[other.id()] = {other_record, 0}; };
  know_other();
  // The other device's ledger is on storage two and was taken in here.
  for (uint64_t clock = 1; clock <= 3; ++clock) {
    const record::SignedRecord rec = other.append(clock);
    ASSERT_TRUE(w.two->put_if_absent(ledger3::envelope::storage_name(rec), rec.encode()).ok());
    ASSERT_TRUE(w.ops->core()
                    .store.ingest_inner(std::nullopt, rec, other.trust(), &testing::test_ledger_key(), UINT64_MAX, false)
                    .ok());
  }
  w.commit(5);
  const std::vector<uint8_t> before = view_bytes(w);

  fs::remove_all(w.host.home() / "ledger");
  ASSERT_TRUE(w.ops->reopen_core().ok());
  w.ops->core().members.devices.devices[w.host.id()] = {membership3::DeviceRecord{}, 0};
  know_other();
  w.ops->alarm().problems.push_back({"heads_missing", "x"});
  w.ops->set_fenced(true);

  auto report = rebuild(w);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->own_head_before, 0u);
  EXPECT_EQ(report->own_head_after, 5u);
  EXPECT_EQ(report->adopted_batches, 5u);
  EXPECT_TRUE(report->own_found_on_storages);
  EXPECT_EQ(report->batches_pulled, 3u);
  EXPECT_TRUE(report->discarded_unpublished.empty());
  EXPECT_EQ(report->health.state, "ok");
  EXPECT_TRUE(w.ops->alarm().problems.empty());
  EXPECT_FALSE(w.ops->fenced());
  EXPECT_FALSE(w.ops->alarm().repairing);
  EXPECT_EQ(view_bytes(w), before);
}

TEST(LedgerRebuild, OwnBatchesSignedDifferentlyOnAStorageAreSetAsideAndQueuedAgain) {
  for (bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "hot");
    UpkeepWorld w;
    w.host.storages = {w.one};
    w.commit(10);
    // Storage one holds another batch 7 this device signed.
    auto held = w.one->get_bounded(w.batch_key(7), 1 << 26);
    ASSERT_TRUE(held.ok() && *held);
    auto decoded = record::SignedRecord::decode(**held);
    ASSERT_TRUE(decoded.ok());
    record::SignedRecord other = decoded.value();
    other.body.push_back(0);
    other.hash = crypto::blake3(other.body);
    other.signature = w.host.signer->sign(other.message());
    UpkeepWorld::put(*w.one, w.batch_key(7), other.encode());
    if (cold) w.host.cold = {"one"};
    w.ops->core().pending.push_back(ledger3::Event{ledger3::StorageRetired{"waiting"}});

    auto report = rebuild(w);
    ASSERT_TRUE(report.ok()) << report.error().full();
    if (cold) {
      EXPECT_TRUE(report->discarded_unpublished.empty());
      EXPECT_EQ(report->own_head_after, 10u);
      continue;
    }
    EXPECT_EQ(report->discarded_unpublished, (std::vector<uint64_t>{7, 8, 9, 10}));
    EXPECT_EQ(report->events_requeued, 4u);
    const std::vector<ledger3::Event>& pending = w.ops->core().pending;
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending.front(), (ledger3::Event{ledger3::StorageRetired{"s6"}}));
    EXPECT_EQ(pending.back(), (ledger3::Event{ledger3::StorageRetired{"waiting"}}));
    EXPECT_EQ(load_pending3(w.host.home()).first.size(), 5u);
    EXPECT_EQ(report->own_head_after, 6u);
  }
}

TEST(LedgerRebuild, ARemovedDeviceIsRefusedBeforeAnythingIsDone) {
  UpkeepWorld w;
  w.commit(1);
  w.host.is_removed = true;
  EXPECT_EQ(rebuild(w).error().full(), "this device was removed from the vault");
  EXPECT_EQ(w.ops->own_head3(), 1u);
}

}  // namespace
}  // namespace brimlo::engine
