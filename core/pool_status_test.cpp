#include <gtest/gtest.h>

#include "core/env/clock.h"
#include "core/env/disk_space.h"
#include "core/pool.h"
#include "core/util.h"
#include "tests/support/pool_world.h"

namespace brimlo {
namespace {

using testing::bytes_of;
using testing::PoolWorld;

std::string hexname(char c) { return std::string(64, c); }

PoolDisk disk(const std::string& id, const std::string& label, const std::string& place) {
  PoolDisk d;
  d.id = id;
  d.label = label;
  d.place = place;
  return d;
}

TEST(PoolStatus, CountsOverdueOnlyCopiesAndLacking) {
  PoolWorld w(3);
  std::get<StorageSpec::Pool>(w.spec.v).verify_after_days = 10;
  int64_t now = util::now_utc();
  std::string k1 = "packs/aa/" + hexname('a'), k2 = "packs/bb/" + hexname('B'), k3 = "packs/ab/xyz";
  PoolIndex idx;
  idx.disks["p"] = disk("p", "P", "p");
  idx.disks["p"].write_failed_utc = 1;
  idx.disks["q"] = disk("q", "Q", "q");
  idx.disks["r"] = disk("r", "R", "r");
  idx.disks["r"].capacity_bytes = 1000;
  idx.disks["r"].free_bytes = 50;
  idx.disks["r"].space_measured_utc = 5;
  idx.disks["z"] = disk("z", "Zeta", "q");
  idx.disks["z"].retired = true;
  idx.disks["x"] = disk("x", "alpha", "");
  idx.objects[k1] = ObjectEntry{"p", 10, {"q"}, {{"p", now}, {"q", 1}}};
  idx.objects[k2] = ObjectEntry{"p", 20, {}, {}};
  idx.objects[k3] = ObjectEntry{"q", 5, {}, {}};
  ASSERT_TRUE(util::write_atomic(w.home() / ("pool-" + w.identity().pool_id + ".json"), idx.text()).ok());
  auto pool = w.open();

  StatusFacts facts;
  facts.needed = std::set<std::string>{hexname('a'), hexname('b')};
  facts.elsewhere = std::set<std::string>{};
  facts.repair = std::set<std::string>{hexname('b')};
  facts.fetch = std::map<std::string, std::vector<std::string>>{{"p", {k1, "packs/none"}}};
  facts.extra_lacking = 100;
  auto rows = pool->statuses_with(facts);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"P", "Q", "R", "Zeta", "alpha"}));

  const DiskStatus& p = rows[0];
  EXPECT_EQ(p.objects, 2u);
  EXPECT_EQ(p.oldest_check_utc, 0);
  EXPECT_EQ(p.copies_overdue, 1u);
  EXPECT_EQ(p.bytes_overdue, 20u);
  EXPECT_EQ(p.only_copy_objects, 1u);
  EXPECT_EQ(p.only_copy_bytes, 20u);
  EXPECT_EQ(p.only_copy_overdue, 1u);
  EXPECT_EQ(p.unneeded_objects, 0u);
  EXPECT_EQ(p.repair_objects, 1u);
  EXPECT_EQ(p.fetch_objects, 2u);
  EXPECT_EQ(p.fetch_bytes, 10u);
  EXPECT_TRUE(p.failing);
  EXPECT_EQ(p.failing_reason,
            "it returned different bytes than were written to it, twice, on 1970-01-01: the disk, its cable or dock "
            "may be failing");
  EXPECT_EQ(p.fill_potential_bytes, 0u);

  const DiskStatus& q = rows[1];
  EXPECT_EQ(q.copies_overdue, 2u);
  EXPECT_EQ(q.only_copy_objects, 0u);  // a name that is no hash is never an only copy
  EXPECT_EQ(q.overdue_share, 1.0);

  std::vector<uint64_t> lacking;
  for (const auto& r : rows) lacking.push_back(*r.lacking_bytes);
  EXPECT_EQ(lacking, (std::vector<uint64_t>{105, 120, 135, 100, 135}));
  EXPECT_EQ(rows[2].free_bytes, 50u);
  EXPECT_EQ(rows[2].space_measured_utc, 5);
  EXPECT_EQ(rows[2].fill_potential_bytes, 50u);
  EXPECT_EQ(rows[3].fill_potential_bytes, 0u);  // retired
  EXPECT_FALSE(rows[4].free_bytes);

  // With an empty `needed` every hash-named copy is unneeded and none is an only copy.
  facts.needed = std::set<std::string>{};
  rows = pool->statuses_with(facts);
  EXPECT_EQ(rows[0].unneeded_objects, 2u);
  EXPECT_EQ(rows[0].only_copy_objects, 0u);
  EXPECT_EQ(rows[0].reclaimable_bytes, 30u);
  EXPECT_EQ(rows[1].unneeded_objects, 1u);
}

TEST(PoolStatus, TieRule) {
  DiskStatus a, b;
  a.label = "alpha";
  b.label = "Beta";
  EXPECT_TRUE(DiskStatus::tie_before(a, b, "name", false));
  EXPECT_FALSE(DiskStatus::tie_before(a, b, "name", true));
  EXPECT_FALSE(DiskStatus::tie_before(a, b, "label", true));
  EXPECT_TRUE(DiskStatus::tie_before(a, b, "free", true));  // ties stay ascending for other columns
}

TEST(PoolStatus, RowsWithoutFacts) {
  PoolWorld w;
  auto pool = w.open();
  std::string a = w.add(*pool, "A").id;
  w.add(*pool, "B");
  ASSERT_TRUE(*pool->put_on_disk(a, "packs/00/k", bytes_of("k")));
  auto rows = pool->statuses_with(std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].objects, 1u);
  EXPECT_EQ(rows[1].objects, 0u);
  EXPECT_FALSE(rows[1].oldest_check_utc);
  EXPECT_EQ(rows[1].overdue_share, 0.0);
  EXPECT_FALSE(rows[0].lacking_bytes);
  EXPECT_EQ(rows[0].reclaimable_bytes, rows[0].pending_delete_bytes);
  auto json = DiskStatus::list_to_json(rows);
  EXPECT_TRUE(json[0]["unneeded_objects"].is_null());
  EXPECT_TRUE(json[0]["fsck"].is_null());
  EXPECT_FALSE(json[0].contains("failing_reason"));
  EXPECT_EQ(json[0].begin().key(), "attached");  // keys in ascending order
}

}  // namespace
}  // namespace brimlo
