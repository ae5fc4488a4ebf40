#include "core/engine/ledger_status.h"

#include <gtest/gtest.h>

#include "core/engine/ledger3_ops.h"
#include "core/util.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/record_fakes.h"
#include "tests/support/upkeep_world.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;
using testing::FaultStorage;
using testing::StorageOp;
using testing::UpkeepWorld;

// Five batches of this device on every storage, of which only two are still
// held here (a device restored from an older copy).
struct RestoredWorld : UpkeepWorld {
  std::shared_ptr<FaultStorage> first = std::make_shared<FaultStorage>(one);

  RestoredWorld() {
    host.storages = {first, two, three};
    commit(5);
    for (uint64_t seq : {5, 4, 3}) EXPECT_TRUE(ops->core().store.discard_own(host.id(), seq).ok());
  }
};

TEST(LedgerStorageCheck, NewerOwnBatchesFenceAndForeignObjectsAreJunkReadOnce) {
  RestoredWorld w;
  testing::LedgerDevice stranger(2, *record::parse_id16(w.host.vault));
  const std::string foreign = w.batch_key(6);
  UpkeepWorld::put(*w.one, foreign, stranger.append(1).encode());

  testing::CapturedLog logs(log::Level::Warn);
  auto health = ledger_check_storages(*w.ops);
  ASSERT_TRUE(health.ok()) << health.error().full();
  EXPECT_EQ(w.ops->alarm().storage_ahead, std::optional<uint64_t>(5));
  EXPECT_EQ(health->storage_ahead, std::optional<uint64_t>(5));
  EXPECT_TRUE(w.ops->fenced());
  EXPECT_EQ(w.first->calls(StorageOp::GetBounded), 4u);  // 3, 4, 5 and the foreign 6
  EXPECT_EQ(logs.messages(log::Level::Warn), std::vector<std::string>{"junk under this device's ledger name"});
  auto saved = util::read_json<json::Value>(w.host.home() / "ledger" / "health.json");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(Watch::from_json(*saved)->junk, (std::map<std::string, std::set<std::string>>{{"one", {foreign}}}));

  // A second check does not read the recorded junk again; with a problem
  // found at open the engine is not fenced by the check.
  w.ops->set_fenced(false);
  w.ops->alarm().problems.push_back({"local_files_damaged", "x"});
  ASSERT_TRUE(ledger_check_storages(*w.ops).ok());
  EXPECT_EQ(w.first->calls(StorageOp::GetBounded), 7u);
  EXPECT_EQ(w.ops->alarm().storage_ahead, std::optional<uint64_t>(5));
  EXPECT_FALSE(w.ops->fenced());
}

TEST(LedgerStorageCheck, WhichStorageIsAsked) {
  struct Case {
    const char* name;
    bool fail_listing;
    bool cold;
    bool carrier;
  } cases[] = {
      {"listing fails", true, false, false},
      {"cold", false, true, false},
      {"carrier", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoredWorld w;
    if (c.fail_listing) w.first->fail_nth(StorageOp::ListAfter, 1, Error("offline"));
    if (c.cold) w.host.cold = {"one"};
    if (c.carrier) w.host.carriers = {"one"};
    ASSERT_TRUE(ledger_check_storages(*w.ops).ok());
    EXPECT_EQ(w.first->calls(StorageOp::GetBounded), 0u);
    EXPECT_EQ(w.ops->alarm().storage_ahead, std::optional<uint64_t>(5));  // from storage two
  }
  // Nothing listed anywhere: the mark is cleared, the fence stays.
  RestoredWorld w;
  w.ops->alarm().storage_ahead = 9;
  w.ops->set_fenced(true);
  w.host.storages.clear();
  ASSERT_TRUE(ledger_check_storages(*w.ops).ok());
  EXPECT_EQ(w.ops->alarm().storage_ahead, std::nullopt);
  EXPECT_TRUE(w.ops->fenced());
}

TEST(LedgerStatus, HoldingsHereAndOnEachStorage) {
  UpkeepWorld w;
  w.commit(3);
  auto broken = std::make_shared<FaultStorage>(w.three);
  broken->set_fault([](StorageOp op, std::string_view) {
    return op == StorageOp::List || op == StorageOp::ListAfter ? std::optional(Error("offline")) : std::nullopt;
  });
  w.host.storages[2] = broken;
  w.host.cold = {"two"};
  const Id16 known = testing::id16(0x77);  // known only from the membership
  const std::string known_hex = record::hex16(known);
  w.host.names[known_hex] = "laptop";
  w.ops->core().members.devices.devices[known] = {membership3::DeviceRecord{}, 0};
  const std::string prefix = "ledger/" + known_hex + "/";
  for (const char* name : {"checkpoint-0000000000000006-0000.rec", "checkpoint-0000000000000006-0001.rec",
                           "0000000000000007-0000.rec", "0000000000000009-0000.rec", "0000000000000008-0000.rec",
                           "000000000000008-0000.rec", "0000000000000010-0001.rec", "notes.txt"})
    UpkeepWorld::put(*w.two, prefix + name, UpkeepWorld::junk_bytes());
  fs::remove(w.ops->core().store.batch_path(w.host.id(), 2));
  w.ops->set_fenced(true);

  auto status = ledger_status(*w.ops, true);
  ASSERT_TRUE(status.ok()) << status.error().full();
  ASSERT_EQ(status->devices.size(), 2u);
  for (const LedgerDeviceStatus& d : status->devices) {
    SCOPED_TRACE(d.device);
    ASSERT_EQ(d.held.size(), 4u);
    EXPECT_EQ(d.held[0].place, "this device");
    EXPECT_EQ(d.held[2].place, "two");
    EXPECT_TRUE(d.held[2].cold);
    EXPECT_TRUE(d.held[3].error);
    EXPECT_EQ(d.held[3].batches, 0u);
    if (d.this_device) {
      EXPECT_TRUE(d.forked);  // fenced
      EXPECT_EQ(d.head, 3u);
      EXPECT_EQ(d.held[0], (LedgerHolding{"this device", false, 2, 1, 3, {}, std::nullopt}));
      EXPECT_EQ(d.held[1], (LedgerHolding{"one", false, 3, 1, 3, {}, std::nullopt}));
    } else {
      EXPECT_EQ(d.name, "laptop");
      EXPECT_EQ(d.head, 0u);
      EXPECT_EQ(d.checkpoint, std::nullopt);
      EXPECT_EQ(d.held[0], (LedgerHolding{"this device", false, 0, std::nullopt, std::nullopt, {}, std::nullopt}));
      EXPECT_EQ(d.held[2], (LedgerHolding{"two", true, 3, 7, 9, {6}, std::nullopt}));
    }
  }
  // JSON: absent numbers are null, an absent error is left out.
  const json::Value held = status->devices[0].held[0].to_json();
  EXPECT_FALSE(held.contains("error"));
  EXPECT_TRUE(held.contains("first") && held.contains("last"));
  EXPECT_TRUE(status->devices[0].held[3].to_json().contains("error"));
}

}  // namespace
}  // namespace brimlo::engine
