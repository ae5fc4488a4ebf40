#include "core/manifest3/prune.h"

#include <gtest/gtest.h>

#include "core/ledger3/view.h"
#include "tests/support/memory_storage.h"
#include "tests/support/record_fakes.h"

namespace brimlo::manifest3 {
namespace {

using record::Id16;
using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

const Id16 kFolder = testing::RecordWorld::kFolder;
const Id16 kDevice = testing::RecordWorld::kDevice;
const Id16 kOtherDevice = testing::id16(0x33);

std::string part(uint64_t seq, uint16_t n = 0, const Id16& device = kDevice) {
  return *record::StreamRef{record::Kind::Manifest, kFolder, device, {}, {}}.part_name(seq, n);
}

// A stream of records 1 to `last` (record 2 in two parts), another device's
// record 1 and a stray file under the stream's prefix.
struct Fixture {
  std::shared_ptr<MemoryStorage> mem = std::make_shared<MemoryStorage>("nas");
  FaultStorage storage{mem};
  std::map<std::string, uint64_t> below;

  explicit Fixture(uint64_t last = 6) {
    for (uint64_t seq = 1; seq <= last; ++seq) put(part(seq));
    put(part(2, 1));
    put(part(1, 0, kOtherDevice));
    put(part(1).substr(0, part(1).rfind('/') + 1) + ".0000000000000001-0000.rec.tmp-01");
  }
  void put(const std::string& key) { ASSERT_TRUE(*mem->put_if_absent(key, Bytes{1})); }
  bool has(const std::string& key) { return *mem->exists(key); }
  Result<uint64_t> prune(uint64_t base, bool cold = false) {
    return prune_stream(storage, cold, kFolder, kDevice, base, below);
  }
};

TEST(ManifestPrune, DeletesEveryPartBelowTheNewestBase) {
  Fixture f;
  EXPECT_EQ(*f.prune(5), 5u) << "records 1, 3 and 4, and both parts of record 2";
  for (uint64_t seq = 1; seq <= 4; ++seq) EXPECT_FALSE(f.has(part(seq)));
  EXPECT_FALSE(f.has(part(2, 1)));
  EXPECT_TRUE(f.has(part(5)));
  EXPECT_TRUE(f.has(part(6)));
  EXPECT_TRUE(f.has(part(1, 0, kOtherDevice)));
  EXPECT_EQ(f.mem->size(), 4u) << "the stray file stays";
  EXPECT_EQ(f.below, (std::map<std::string, uint64_t>{{"nas", 5}}));

  // The same base again lists nothing; a later base lists from record 5 on.
  uint64_t lists = f.storage.calls(StorageOp::ListAfter);
  EXPECT_EQ(*f.prune(5), 0u);
  EXPECT_EQ(f.storage.calls(StorageOp::ListAfter), lists);
  f.put(part(3));  // below the progress entry: not listed again
  EXPECT_EQ(*f.prune(6), 1u);
  EXPECT_TRUE(f.has(part(3)));
  EXPECT_FALSE(f.has(part(5)));
  EXPECT_EQ(f.below["nas"], 6u);
}

TEST(ManifestPrune, LeavesAStorageAloneWhenThereIsNothingToDo) {
  {
    Fixture f;
    EXPECT_EQ(*f.prune(1), 0u) << "a first base has nothing before it";
    EXPECT_TRUE(f.below.empty());
  }
  {
    Fixture f(4);
    EXPECT_EQ(*f.prune(5), 0u) << "the newest base has not reached this storage";
    EXPECT_TRUE(f.has(part(1)));
    EXPECT_TRUE(f.below.empty());
  }
  {
    Fixture f;
    EXPECT_EQ(*f.prune(5, /*cold=*/true), 0u);
    EXPECT_EQ(f.storage.calls(StorageOp::Exists) + f.storage.calls(StorageOp::ListAfter), 0u);
    EXPECT_TRUE(f.has(part(1)));
    EXPECT_TRUE(f.below.empty());
  }
}

TEST(ManifestPrune, ProgressIsWrittenOnlyAfterACompletePass) {
  Fixture f;
  f.storage.fail_nth(StorageOp::Delete, 3, Error("permission denied"));
  auto failed = f.prune(5);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "permission denied");
  EXPECT_TRUE(f.below.empty());
  EXPECT_FALSE(f.has(part(1))) << "what was deleted stays deleted";
  EXPECT_EQ(*f.prune(5), 3u) << "the next run deletes what is left";
  EXPECT_EQ(f.below["nas"], 5u);

  Fixture g;
  g.storage.fail_nth(StorageOp::Exists, 1, Error("network down"));
  EXPECT_FALSE(g.prune(5).ok());
  EXPECT_TRUE(g.below.empty());
}

TEST(ManifestPrune, NewestBaseIsTheHighestAnnouncedBaseRecord) {
  ledger3::LedgerView view;
  EXPECT_EQ(newest_base(view, kFolder, kDevice), std::nullopt);

  const uint8_t manifest = static_cast<uint8_t>(record::Kind::Manifest);
  auto& stream = view.streams[{manifest, kFolder, kDevice}];
  stream.announced[1] = {.base = 0, .at = 4};  // a delta before any base
  EXPECT_EQ(newest_base(view, kFolder, kDevice), std::nullopt);

  stream.announced[2] = {.base = 2, .at = 5};
  stream.announced[3] = {.base = 2, .at = 6};
  stream.announced[4] = {.base = 4, .at = 9};
  stream.announced[5] = {.base = 4, .at = 9};
  EXPECT_EQ(newest_base(view, kFolder, kDevice), (NewestBase{4, 9}));

  // Another device's stream, another folder and another kind are other streams.
  EXPECT_EQ(newest_base(view, kFolder, kOtherDevice), std::nullopt);
  EXPECT_EQ(newest_base(view, kOtherDevice, kDevice), std::nullopt);
  view.streams.erase({manifest, kFolder, kDevice});
  view.streams[{static_cast<uint8_t>(record::Kind::Trash), kFolder, kDevice}].announced[1] = {.base = 1, .at = 1};
  EXPECT_EQ(newest_base(view, kFolder, kDevice), std::nullopt);
}

TEST(ManifestPrune, StateJson) {
  auto read = [](std::string_view text) { return PruneState::from_json(*json::parse(text)); };
  auto state = read(R"({"pruned_below":{"nas":5,"cloud":12},"later":true})");
  ASSERT_TRUE(state.ok()) << state.error().full();
  EXPECT_EQ(state->pruned_below, (std::map<std::string, uint64_t>{{"cloud", 12}, {"nas", 5}}));
  EXPECT_EQ(json::pretty(state->to_json()), "{\n  \"pruned_below\": {\n    \"cloud\": 12,\n    \"nas\": 5\n  }\n}");
  EXPECT_EQ(read("{}").error().message(), "missing field `pruned_below`");
  EXPECT_EQ(read(R"({"pruned_below":{},"pruned_below":{}})").error().message(), "duplicate field `pruned_below`");
  EXPECT_FALSE(read(R"({"pruned_below":{"nas":-1}})").ok());
}

}  // namespace
}  // namespace brimlo::manifest3
