#include "core/engine/fsck.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace brimlo::engine {
namespace {

TEST(FsckReport, SummaryFromTheCopyCheck) {
  Fsck3Report f3;
  f3.missing_copies = {{"aa", "nas", "absent"}};
  f3.corrupt_copies = {{"bb", "nas", "x"}};
  f3.wrong_length = {{"cc", "s3", "y"}};
  f3.orphans = {"o1", "o2"};
  f3.damaged_files = {{"Docs", "w", "a/b.txt"}};
  f3.copies_verified_now = 4;
  f3.blocks = {10, 9, 0, 1};
  const json::Value v = summarize(f3).to_json();
  EXPECT_EQ(v["chunks_referenced"], 10);
  EXPECT_EQ(v["chunks_with_storage_copy"], 9);
  EXPECT_EQ(v["chunks_missing"], json::parse(R"(["Docs/a/b.txt"])").value());
  EXPECT_EQ(v["claims_without_object"], 1);
  EXPECT_EQ(v["objects_unreferenced"], 2);
  EXPECT_EQ(v["objects_verified_now"], 4);
  EXPECT_EQ(v["objects_corrupt"], json::parse(R"(["bb@nas","cc@s3"])").value());
  EXPECT_EQ(v["format3"]["blocks"]["missing"], 1);
}

TEST(FsckReport, PackIdsAndDiskLines) {
  const std::string upper(64, 'A');
  EXPECT_EQ(hex::encode(pack_id_of(upper)), std::string(64, 'a'));
  EXPECT_EQ(pack_id_of("abcd"), crypto::Hash32{});
  crypto::Hash32 cut{};
  cut[0] = 0x12;
  EXPECT_EQ(pack_id_of("12zz" + std::string(60, '3')), cut);  // stops at the first pair that is not hex
  EXPECT_EQ(offline_disk_line("blue", "attic", 0), "blue (attic), last verified never");
  EXPECT_EQ(offline_disk_line("blue", "attic", 86400 * 365), "blue (attic), last verified 1971-01-01");
}

}  // namespace
}  // namespace brimlo::engine
