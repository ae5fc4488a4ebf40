#include "core/engine/ledger_junk.h"

#include <gtest/gtest.h>

#include "core/engine/ledger3_ops.h"
#include "core/engine/ledger_status.h"
#include "core/util.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/upkeep_world.h"

namespace brimlo::engine {
namespace {

using testing::FaultStorage;
using testing::StorageOp;
using testing::UpkeepWorld;

std::optional<Watch> saved_watch(const UpkeepWorld& w) {
  auto v = util::read_json<json::Value>(w.host.home() / "ledger" / "health.json");
  if (!v.ok()) return std::nullopt;
  auto watch = Watch::from_json(*v);
  return watch.ok() ? std::optional(*watch) : std::nullopt;
}

TEST(LedgerJunk, ListsThenDeletesWhatThisDeviceNeverSigned) {
  UpkeepWorld w;
  auto racing = std::make_shared<FaultStorage>(w.two);
  w.host.storages[1] = racing;
  w.commit(2);
  w.host.cold = {"three"};
  testing::LedgerDevice stranger(2, *record::parse_id16(w.host.vault));
  const std::string garbage = w.batch_key(7), foreign = w.batch_key(8), stray = own_prefix(*w.ops) + "notes.txt";
  UpkeepWorld::put(*w.one, garbage, UpkeepWorld::junk_bytes());
  UpkeepWorld::put(*w.one, foreign, stranger.append(1).encode());
  UpkeepWorld::put(*w.one, stray, UpkeepWorld::junk_bytes());
  UpkeepWorld::put(*w.three, garbage, UpkeepWorld::junk_bytes());
  // An object deleted by someone else between the listing and the read.
  const std::string vanishing = w.batch_key(9);
  UpkeepWorld::put(*w.two, vanishing, UpkeepWorld::junk_bytes());
  racing->set_fault([&](StorageOp op, std::string_view key) -> std::optional<Error> {
    if (op == StorageOp::GetBounded && key == vanishing) (void)w.two->remove(key);
    return std::nullopt;
  });
  // A verdict of an earlier check is not reused: the genuine batch 1 is judged again.
  w.ops->alarm().watch.junk["one"].insert(w.batch_key(1));

  auto dry = ledger_clean_junk(*w.ops, true);
  ASSERT_TRUE(dry.ok()) << dry.error().full();
  EXPECT_TRUE(dry->dry_run);
  EXPECT_EQ(dry->genuine, 4u);
  EXPECT_EQ(dry->junk, (std::vector<std::string>{"one: " + garbage, "one: " + foreign, "one: " + stray}));
  EXPECT_EQ(dry->deleted, 0u);
  EXPECT_TRUE(w.holds(*w.one, garbage));
  const std::map<std::string, std::set<std::string>> found{{"one", {garbage, foreign}}};
  EXPECT_EQ(w.ops->alarm().watch.junk, found);
  ASSERT_TRUE(saved_watch(w));
  EXPECT_EQ(saved_watch(w)->junk, found);

  auto cleaned = ledger_clean_junk(*w.ops, false);
  ASSERT_TRUE(cleaned.ok()) << cleaned.error().full();
  EXPECT_EQ(cleaned->deleted, 3u);
  EXPECT_EQ(cleaned->junk.size(), 3u);
  for (const std::string& key : {garbage, foreign, stray}) EXPECT_FALSE(w.holds(*w.one, key)) << key;
  EXPECT_TRUE(w.holds(*w.one, w.batch_key(1)));
  EXPECT_TRUE(w.holds(*w.three, garbage));  // cold: never listed
  EXPECT_TRUE(saved_watch(w)->junk.empty());
  EXPECT_EQ(cleaned->to_json().dump(), R"({"dry_run":false,"genuine":4,"junk":[")" + std::string("one: ") + garbage +
                                          R"(",")" + "one: " + foreign + R"(",")" + "one: " + stray +
                                          R"("],"deleted":3})");
}

TEST(LedgerJunk, AFailingStorageStopsTheCleanUpWithoutSavingTheHealthFile) {
  UpkeepWorld w;
  auto broken = std::make_shared<FaultStorage>(w.two);
  w.host.storages[1] = broken;
  w.commit(1);
  UpkeepWorld::put(*w.one, w.batch_key(7), UpkeepWorld::junk_bytes());
  broken->fail_nth(StorageOp::List, 1, Error("offline"));

  auto r = ledger_clean_junk(*w.ops, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "offline");
  EXPECT_FALSE(w.holds(*w.one, w.batch_key(7)));
  EXPECT_FALSE(saved_watch(w));

  w.host.is_removed = true;
  EXPECT_EQ(ledger_clean_junk(*w.ops, true).error().full(), "this device was removed from the vault");
}

}  // namespace
}  // namespace brimlo::engine
