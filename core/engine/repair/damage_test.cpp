#include "core/engine/repair/damage.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/verify/verify.h"
#include "core/ledger3/view.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo::engine::repair {
namespace {

Damage entry(std::string object, std::string storage, DamageKind kind, std::string by) {
  Damage d;
  d.folder = std::string(32, '0');
  d.chunk = d.object = std::move(object);
  d.storage = std::move(storage);
  d.kind = kind;
  d.found_by = std::move(by);
  d.found_utc = 5;
  return d;
}

TEST(RepairQueue, MergesOneEntryPerCopy) {
  std::vector<Damage> queue = {entry("p1", "nas", DamageKind::Missing, "scrub")};
  queue[0].retry_utc = 99;
  queue[0].reason = "gone everywhere";
  merge_damage(queue, {entry("p1", "nas", DamageKind::Corrupt, "verify"), entry("p1", "s3", DamageKind::Missing, "verify"),
                       entry("p1", "s3", DamageKind::Missing, "verify")});
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].kind, DamageKind::Corrupt);  // corrupt wins
  EXPECT_EQ(queue[0].retry_utc, 0);               // tried again at once
  EXPECT_EQ(queue[0].found_by, "scrub");          // the first report's facts stay
  EXPECT_EQ(queue[0].reason, "gone everywhere");
  EXPECT_EQ(queue[1].storage, "s3");
}

TEST(RepairQueue, QueueFileKeepsWhatRepairRunsWrote) {
  testing::EngineHome h;
  const auto path = h.home() / "state" / "repair.json";
  ASSERT_TRUE(util::write_json(path, json::parse(R"({"queue":[],"total_repaired":4})").value()).ok());
  EXPECT_EQ(queue_damage(h.home(), {}).value(), 0u);
  auto n = queue_damage(h.home(), {entry("p1", "nas", DamageKind::Missing, "fsck"), entry("p2", "nas", DamageKind::Corrupt, "fsck")});
  ASSERT_TRUE(n.ok()) << n.error().full();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(queue_damage(h.home(), {entry("p1", "nas", DamageKind::Corrupt, "verify")}).value(), 2u);
  auto saved = util::read_json_or_default<RepairState>(path).value();
  EXPECT_EQ(saved.queue[0].kind, DamageKind::Corrupt);
  EXPECT_EQ(saved.rest["total_repaired"], 4);
}

TEST(RepairQueue, PackDamageNamesTheViewsFolder) {
  ledger3::LedgerView view;
  crypto::Hash32 pack{};
  pack.fill(0xab);
  Damage d = pack_damage(view, pack, "nas", true, "verify", 7);
  EXPECT_EQ(d.folder, std::string(32, '0'));
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(d.object, hex);
  EXPECT_EQ(d.chunk, d.object);
  EXPECT_EQ(d.kind, DamageKind::Corrupt);
  EXPECT_EQ(d.to_json()["reason"], nullptr);
}

}  // namespace
}  // namespace brimlo::engine::repair
