// Small builders of block-map records and tables for the tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/blockmap/table.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing::maps {
using namespace brimlo::blockmap;

inline Hash32 h(uint8_t b, uint8_t second = 0) {
  Hash32 out;
  out.fill(b);
  out[1] = second;
  return out;
}
inline const Id16 kFolder = id16(0xf0);
inline const Id16 kA = id16(0xa1);
inline const Id16 kB = id16(0xb2);

// The record hash the tests give record `seq` of `device`.
inline Hash32 rh(const Id16& device, uint64_t seq) { return h(device[0], static_cast<uint8_t>(seq)); }

// Block `obj` at `offset` of pack `pack_index`: 100 stored bytes, 50 plain, epoch 1.
inline MapEntry entry(uint8_t obj, uint32_t pack_index, uint32_t offset, uint8_t flags = 0) {
  return MapEntry{h(obj), h(obj, 1), pack_index, offset, 100, 50, 1, flags};
}

// Record `seq` of `device` on base `base`, chained to the previous test hash.
inline BlockMap rec(const Id16& device, uint64_t seq, uint64_t base, std::vector<PackRef> packs,
                    std::vector<MapEntry> entries, std::vector<Mark> marks = {}, uint64_t clock = 0) {
  BlockMap b;
  b.folder = kFolder;
  b.device = device;
  b.seq = seq;
  b.base = base;
  b.clock = clock ? clock : seq;
  if (seq > 1) b.prev = rh(device, seq - 1);
  b.packs = std::move(packs);
  b.entries = std::move(entries);
  b.marks = std::move(marks);
  return b;
}

inline MapUpdate update(const Id16& device, std::initializer_list<BlockMap> records) {
  MapUpdate u;
  u.device = device;
  for (const auto& r : records) u.records.emplace_back(r, rh(device, r.seq));
  return u;
}

inline PackOwnership owns_all() {
  return [](const Hash32&) { return true; };
}

struct TableDir {
  TempDir dir;
  std::filesystem::path path = table_path(dir.path() / "state", kFolder);

  MapTable open() const {
    auto t = MapTable::open(path, kFolder);
    EXPECT_TRUE(t.ok()) << t.error().full();
    return std::move(t).value();
  }
  // Applies the updates to `t`, expecting success.
  static ApplyReport apply(MapTable& t, std::vector<MapUpdate> updates, const PackOwnership& owns = owns_all()) {
    auto r = t.apply(updates, owns);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() ? std::move(r).value() : ApplyReport{};
  }
};

}  // namespace brimlo::testing::maps
