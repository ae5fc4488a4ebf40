#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/blockmap/table.h"
#include "tests/support/blockmap_fixtures.h"
#include "tests/support/fault_files.h"
#include "tests/support/testdata.h"

namespace brimlo::blockmap {
namespace {

using namespace brimlo::testing;
using namespace brimlo::testing::maps;

std::vector<Hash32> objects_by(const MapTable& t, const Id16& device) {
  std::vector<Hash32> out;
  auto rows = t.rows_by(device);
  EXPECT_TRUE(rows.ok()) << rows.error().full();
  if (rows.ok())
    for (const auto& r : *rows) out.push_back(r.object);
  return out;
}

std::vector<RefusedRecord> refused_after(std::vector<MapUpdate> first, std::vector<MapUpdate> then) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, std::move(first));
  return TableDir::apply(t, std::move(then)).refused;
}

TEST(MapTableApply, BaseAndDeltasBecomeSortedRowsThatSurviveReopening) {
  TableDir d;
  MapTable t = d.open();
  const auto r = TableDir::apply(
      t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(20, 0, 0), entry(10, 0, 100)}, {{h(20), h(1), 0, 1}}),
                      rec(kA, 2, 1, {{h(2), 1}}, {entry(15, 0, 0)}, {{h(15), h(9), 0, 3}})})});
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(r.applied, 2u);
  EXPECT_EQ(r.rows, 3u);
  EXPECT_EQ(r.marks, 2u);
  MapTable again = d.open();
  ASSERT_TRUE(again.file.valid());
  EXPECT_EQ(again.writers, (std::vector<WriterRow>{{kA, 1, 2, rh(kA, 2)}}));
  EXPECT_EQ(again.packs, (std::vector<PackRef>{{h(1), 0}, {h(2), 1}}));
  EXPECT_EQ(objects_by(again, kA), (std::vector<Hash32>{h(10), h(15), h(20)}));
  EXPECT_EQ(again.marks, 2u);
  auto rows = *again.rows_of(h(15));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (MapRow{h(15), h(15, 1), kA, h(2), 0, 100, 50, 1, 1, 0}));
}

TEST(MapTableApply, ApplyingTheSameRecordsTwiceLeavesTheFileUntouched) {
  TableDir d;
  MapTable t = d.open();
  const auto u = update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)}), rec(kA, 2, 1, {{h(1), 0}}, {entry(11, 0, 200)})});
  TableDir::apply(t, {u});
  struct stat before{}, after{};
  ASSERT_EQ(::stat(d.path.c_str(), &before), 0);
  const auto r = TableDir::apply(t, {u});
  ASSERT_EQ(::stat(d.path.c_str(), &after), 0);
  EXPECT_EQ(r.applied, 0u);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(MapTableApply, ChainRefusals) {
  const auto base = [](const Id16& dev, uint64_t seq) { return rec(dev, seq, seq, {}, {}); };
  const auto delta = [](const Id16& dev, uint64_t seq, uint64_t b) { return rec(dev, seq, b, {}, {}); };
  struct Case {
    std::vector<MapUpdate> first, then;
    std::vector<RefusedRecord> refused;
  };
  BlockMap other_folder = base(kA, 1);
  other_folder.folder = id16(1);
  BlockMap bad_prev = delta(kA, 6, 5);
  bad_prev.prev = h(0x77);
  BlockMap bad_limits = base(kA, 1);
  bad_limits.marks = {{h(1), h(1), 0, 9}};
  const Case cases[] = {
      {{}, {update(kA, {delta(kA, 2, 1)})}, {{kA, 2, "a delta without its base"}}},
      {{update(kA, {base(kA, 5)})}, {update(kA, {delta(kA, 7, 5), delta(kA, 8, 5)})}, {{kA, 7, "record 6 is missing"}}},
      {{update(kA, {base(kA, 5)})}, {update(kA, {delta(kA, 6, 4)})}, {{kA, 6, "a delta of base 4, not 5"}}},
      {{update(kA, {base(kA, 5)})}, {update(kA, {bad_prev})}, {{kA, 6, "prev does not name the record before"}}},
      {{}, {update(kA, {other_folder})}, {{kA, 1, "names another folder"}}},
      {{}, {update(kB, {base(kA, 1)})}, {{kB, 1, "names another writer"}}},
      {{}, {update(kA, {bad_limits})}, {{kA, 1, "mark kind 9"}}},
      // Already applied, or a base not beyond the writer's: skipped without a word.
      {{update(kA, {base(kA, 5), delta(kA, 6, 5)})}, {update(kA, {base(kA, 4), delta(kA, 6, 5)})}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(refused_after(cases[i].first, cases[i].then), cases[i].refused) << "case " << i;
}

TEST(MapTableApply, TheLastBaseOfAnUpdateDropsTheRecordsBeforeIt) {
  TableDir d;
  MapTable t = d.open();
  const PackRef p{h(1), 0};
  const auto r = TableDir::apply(t, {update(kA, {rec(kA, 5, 4, {p}, {entry(5, 0, 500)}), rec(kA, 2, 1, {p}, {entry(2, 0, 200)}),
                                                 rec(kA, 4, 4, {p}, {entry(4, 0, 400)}), rec(kA, 3, 1, {p}, {entry(3, 0, 300)}),
                                                 rec(kA, 6, 4, {p}, {entry(6, 0, 600)})})});
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(r.applied, 3u);
  EXPECT_EQ(objects_by(t, kA), (std::vector<Hash32>{h(4), h(5), h(6)}));
  EXPECT_EQ(t.writers[0], (WriterRow{kA, 4, 6, rh(kA, 6)}));
}

TEST(MapTableApply, ANewBaseReplacesTheWritersRowsMarksAndUnusedPacks) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}, {h(2), 0}}, {entry(10, 0, 0), entry(11, 1, 0)}, {{h(10), h(1), 0, 1}})}),
                      update(kB, {rec(kB, 1, 1, {{h(1), 0}}, {entry(12, 0, 100)}, {{h(12), h(1), 100, 1}})})});
  ASSERT_EQ(t.packs.size(), 2u);
  const auto r = TableDir::apply(t, {update(kA, {rec(kA, 2, 2, {{h(3), 1}}, {entry(13, 0, 0)})})});
  EXPECT_EQ(r.applied, 1u);
  EXPECT_EQ(t.packs, (std::vector<PackRef>{{h(1), 0}, {h(3), 1}}));  // h(2) was only A's
  EXPECT_EQ(objects_by(t, kA), std::vector<Hash32>{h(13)});
  EXPECT_EQ(objects_by(t, kB), std::vector<Hash32>{h(12)});
  EXPECT_TRUE(t.marks_by(kA)->empty());
  EXPECT_EQ(t.marks_by(kB)->size(), 1u);
}

TEST(MapTableApply, PackClassesAndMarkOwnership) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)})})});
  const Hash32 foreign = h(0x50), ours = h(0x51);
  const auto r = TableDir::apply(
      t,
      {update(kB, {rec(kB, 1, 1, {{h(1), 2}, {h(2), 0}}, {entry(11, 0, 0), entry(12, 1, 0)},
                       {{h(11), h(1), 0, 1}, {h(9), foreign, 0, 1}, {h(9), ours, 0, 3}})})},
      [&](const Hash32& p) { return p == ours; });
  EXPECT_EQ(r.rows, 1u);  // the entry in h(1) under class 2 is left out
  EXPECT_EQ(r.marks, 2u);
  EXPECT_EQ(r.marks_dropped, 1u);
  EXPECT_EQ(objects_by(t, kB), std::vector<Hash32>{h(12)});
  EXPECT_EQ(t.packs, (std::vector<PackRef>{{h(1), 0}, {h(2), 0}}));
  EXPECT_TRUE(t.marks_at(foreign, 0)->empty());
  EXPECT_EQ(t.marks_at(ours, 0)->size(), 1u);
}

TEST(MapTableApply, ARowFromTheOldTableAndANewRecordIsWrittenOnce) {
  TableDir d;
  MapTable t = d.open();
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0)})})});
  TableDir::apply(t, {update(kA, {rec(kA, 2, 1, {{h(1), 0}}, {entry(10, 0, 0), entry(11, 0, 100)})})});
  EXPECT_EQ(t.rows, 2u);
  EXPECT_EQ(d.open().rows, 2u);
}

TEST(MapTableApply, WritersAreLimitedAndRefusedDevicesStillGetARow) {
  {
    MapTable t;
    t.path = "/nonexistent/maps/x.tbl";
    t.folder = kFolder;
    for (uint32_t i = 0; i < kMaxWriters; ++i) {
      WriterRow w;
      put32(w.device.data(), i);
      t.writers.push_back(w);
    }
    auto r = t.apply(std::vector{update(id16(0xff), {rec(id16(0xff), 1, 1, {}, {})})}, owns_all());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "more than 65535 writers in one folder");
  }
  TableDir d;
  MapTable t = d.open();
  const auto r = TableDir::apply(t, {update(kB, {rec(kB, 2, 1, {}, {})}), update(kA, {rec(kA, 1, 1, {}, {})})});
  EXPECT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(d.open().writers, (std::vector<WriterRow>{{kB, 0, 0, {}}, {kA, 1, 1, rh(kA, 1)}}));
}

TEST(MapTableApply, ExternalSortWithALimitOfOneWritesTheSameFile) {
  std::vector<MapUpdate> first, second;
  for (uint8_t dev = 1; dev <= 3; ++dev) {
    std::vector<PackRef> packs;
    std::vector<MapEntry> entries;
    std::vector<Mark> marks;
    for (uint8_t p = 0; p < 4; ++p) packs.push_back({h(static_cast<uint8_t>(p * 16 + dev)), static_cast<uint8_t>(p % 3)});
    for (uint8_t e = 0; e < 40; ++e) {
      entries.push_back(entry(static_cast<uint8_t>(e * 7 + dev), e % 4, 1000u * e + dev));
      if (e % 5 == 0) marks.push_back({h(static_cast<uint8_t>(e * 7)), packs[e % 4].pack, 1000u * e, static_cast<uint8_t>(1 + e % 3)});
    }
    std::sort(packs.begin(), packs.end(), [](auto& a, auto& b) { return a.pack < b.pack; });
    first.push_back(update(id16(dev), {rec(id16(dev), 1, 1, packs, entries, marks)}));
    entries.resize(10);
    second.push_back(update(id16(dev), {rec(id16(dev), 2, 1, packs, entries, marks, 50)}));
  }
  std::vector<std::vector<uint8_t>> files;
  for (uint64_t budget : {uint64_t{1}, kDefaultSortBudget}) {
    TableDir d;
    MapTable t = d.open();
    t.sort_budget = budget;
    TableDir::apply(t, first);
    TableDir::apply(t, second);
    auto s = read_file(d.path.string());
    files.emplace_back(s.begin(), s.end());
    EXPECT_EQ(names_in(d.path.parent_path()), std::vector<std::string>{"f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0.tbl"});
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(MapTableApply, FailuresLeaveTheTableAsItWasOrWithoutAFile) {
  TableDir d;
  MapTable t = d.open();
  t.sort_budget = 1;  // every sort spills, so run files exist when the write fails
  TableDir::apply(t, {update(kA, {rec(kA, 1, 1, {{h(1), 0}}, {entry(10, 0, 0), entry(11, 0, 100)})})});
  const auto before = read_file(d.path.string());
  const auto next = std::vector{update(kA, {rec(kA, 2, 1, {{h(1), 0}}, {entry(12, 0, 200)})})};
  {
    FaultFiles faults;
    faults.sync_error = EIO;
    EXPECT_FALSE(t.apply(next, owns_all()).ok());
  }
  EXPECT_EQ(read_file(d.path.string()), before);
  EXPECT_EQ(names_in(d.path.parent_path()), std::vector<std::string>{"f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0.tbl"});
  EXPECT_EQ(t.writers[0].seq, 1u);
  EXPECT_EQ(t.rows_of(h(10))->size(), 1u);
  {
    FaultFiles faults;
    faults.rename_error = EXDEV;
    auto r = t.apply(next, owns_all());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "rename " + d.path.string() + ".tmp to " + d.path.string());
  }
  EXPECT_FALSE(t.file.valid());
  EXPECT_EQ(t.rows_of(h(10)).error().full(), "empty table");
  EXPECT_EQ(d.open().writers[0].seq, 1u);  // reopening finds the old file
}

}  // namespace
}  // namespace brimlo::blockmap
