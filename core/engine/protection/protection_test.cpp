#include "core/engine/protection/protection.h"

#include <gtest/gtest.h>

namespace brimlo::engine::protection {
namespace {

using Dir = StorageSpec::LocalDir;

const ClassTable kTable = class_table({{StorageSpec::S3{.name = "s3"}},
                                       {Dir{.name = "dir"}},
                                       {StorageSpec::Pool{.name = "pool"}},
                                       {StorageSpec::Rclone{.name = "rc"}},
                                       {Dir{.name = "carry", .carrier = true}}});

TEST(Protection, Percentages) {
  struct Case {
    uint64_t x, total;
    double pct;
  } cases[] = {{0, 0, 0.0},     {2, 3, 66.6},          {999'999, 1'000'000, 99.9}, {1'000'000, 1'000'000, 100.0},
               {5, 3, 100.0},   {1, 100'000, 0.0},     {UINT64_MAX - 1, UINT64_MAX, 99.9}};
  for (const Case& c : cases) EXPECT_EQ(percent(c.x, c.total), c.pct) << c.x << " of " << c.total;
}

TEST(Protection, StateWordsAndClasses) {
  auto one = [](std::vector<StorageCopy> copies, bool devices = false, uint64_t size = 100) {
    return ObjectCover{size, std::move(copies), devices};
  };
  struct Case {
    std::vector<ObjectCover> objects;
    const char* state;
    double pct;
  } cases[] = {
      {{}, "empty", 0.0},
      {{one({{"s3", false}, {"dir", true}})}, "cloud", 100.0},  // cloud is tested before disks
      {{one({{"pool", false}}), one({{"rc", false}})}, "mixed", 100.0},
      {{one({{"pool", false}})}, "disks", 100.0},
      {{one({}, true)}, "device", 0.0},
      {{one({{"carry", true}}, true)}, "device", 0.0},  // a transferrer counts nowhere
      {{one({{"s3", false}}), one({}), one({}, true)}, "partial", 33.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Protection p = protection_of(kTable, c.objects, std::nullopt);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.pct, c.pct);
  }

  Protection mixed = protection_of(kTable, cases[2].objects, "ok");
  EXPECT_EQ(mixed.disks.pct, 50.0);
  EXPECT_EQ(mixed.cloud.pct, 50.0);
  EXPECT_EQ(mixed.policy_state, "ok");

  Protection partial = protection_of(kTable, cases[6].objects, std::nullopt);
  EXPECT_EQ(partial.unprotected_bytes, 200u);
  EXPECT_EQ(partial.unprotected_blocks, 2u);
  EXPECT_EQ(partial.missing_bytes, 100u);
  EXPECT_EQ(partial.devices.bytes, 100u);

  // Replica storages and storages not configured here count for devices, verified flag included.
  Protection elsewhere =
      protection_of(kTable, {one({{"replica:r", true}}), one({{"unknown", false}})}, std::nullopt);
  EXPECT_EQ(elsewhere.state, "device");
  EXPECT_EQ(elsewhere.devices.bytes, 200u);
  EXPECT_EQ(elsewhere.devices.verified_bytes, 100u);
  EXPECT_EQ(elsewhere.devices.verified_pct, 50.0);
  EXPECT_EQ(elsewhere.missing_bytes, 0u);

  // With no storage configured but transferrers, every copy counts for devices.
  const ClassTable bare = class_table({{Dir{.name = "carry", .carrier = true}}});
  EXPECT_EQ(protection_of(bare, {one({{"s3", false}})}, std::nullopt).devices.blocks, 1u);
}

TEST(Protection, BlockCounts) {
  const std::set<std::string> carriers = {"carry"};
  const std::vector<ChunkCover> chunks = {
      {true, {}},                                  // local only
      {false, {{"carry", true}}},                  // missing: a transferrer's copy is none
      {true, {{"s3", false}, {"dir", true}}},      // verified here
      {false, {{"replica:r", true}}},              // verified away
      {true, {{"s3", false}}},                     // stored here
      {false, {{"gone", false}}},                  // stored away
  };
  BlockCounts b = block_counts(carriers, chunks);
  EXPECT_EQ(b.chunks, 6u);
  EXPECT_EQ(b.chunks_without_storage_copy, 2u);
  EXPECT_EQ(b.chunks_verified_elsewhere, 2u);
  EXPECT_EQ(b.blocks_json(), json::parse(R"({"verified_here":1,"verified_away":1,"stored_here":1,)"
                                         R"("stored_away":1,"local_only":1,"missing":1})")
                                 .value());
}

}  // namespace
}  // namespace brimlo::engine::protection
