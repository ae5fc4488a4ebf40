#include "core/engine/folder_safety.h"

#include <gtest/gtest.h>

#include "core/names_local.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::folder_safety {
namespace {

namespace fs = std::filesystem;
const Id kFolder = Id::from_text_unchecked("abcdef01234567890000000000000001");

TEST(FolderMarker, ReadsWhatItWritesAndJudgesOnlyTheId) {
  testing::TempDir dir;
  EXPECT_EQ(read_marker(dir.path()).kind, MarkerRead::Kind::Absent);
  ASSERT_TRUE(write_marker_for(dir.path(), kFolder, "Photos").ok());
  MarkerRead r = read_marker(dir.path());
  EXPECT_EQ(r.kind, MarkerRead::Kind::Found);
  EXPECT_EQ(r.folder_id, kFolder.str());
  EXPECT_EQ(judge(kFolder, dir.path(), true, std::nullopt).kind, MarkerVerdict::Kind::Matches);
  dir.write(".brimlo-folder", R"({"brimlo":"other","folder_id":"abcdef01234567890000000000000001"})");
  EXPECT_EQ(judge(kFolder, dir.path(), true, std::nullopt).kind, MarkerVerdict::Kind::Matches);
  for (std::string_view bad : {R"({"folder_id":7})", "not json", "[1]"}) {
    dir.write(".brimlo-folder", bad);
    EXPECT_EQ(read_marker(dir.path()).kind, MarkerRead::Kind::Unreadable) << bad;
    const MarkerVerdict v = judge(kFolder, dir.path(), false, std::nullopt);
    EXPECT_EQ(v.kind, MarkerVerdict::Kind::Foreign);
    EXPECT_EQ(v.other, "");
  }
}

TEST(FolderMarker, JudgesAMissingMarkerByTheFilesStillThere) {
  testing::TempDir dir;
  names::LocalNames none;
  KnownFiles known{{}, &none};
  for (int i = 0; i < 10; ++i) known.live.push_back("f" + std::to_string(i));
  for (int i = 0; i < 4; ++i) dir.write("f" + std::to_string(i), "x");
  EXPECT_EQ(judge(kFolder, dir.path(), false, known).kind, MarkerVerdict::Kind::Missing);
  dir.write("f4.brimlo-placeholder", "{}");  // a placeholder counts as the file
  EXPECT_EQ(judge(kFolder, dir.path(), false, known).kind, MarkerVerdict::Kind::WriteMarker);
  EXPECT_EQ(judge(kFolder, dir.path(), true, known).kind, MarkerVerdict::Kind::Missing) << "the flag says it was here";
  EXPECT_EQ(judge(kFolder, dir.path(), false, std::nullopt).kind, MarkerVerdict::Kind::Missing) << "state unreadable";
  EXPECT_EQ(judge(kFolder, dir.path(), false, KnownFiles{}).kind, MarkerVerdict::Kind::WriteMarker);
  EXPECT_EQ(judge(kFolder, dir.path() / "unmounted", false, KnownFiles{}).kind, MarkerVerdict::Kind::Missing);
}

TEST(FolderMarker, RekeyRewritesOnlyTheOldFoldersMarker) {
  testing::TempDir dir;
  const Id other = Id::from_text_unchecked("99999999999999999999999999999999");
  const Id renamed = Id::from_text_unchecked("11111111111111111111111111111111");
  ASSERT_TRUE(write_marker_for(dir.path(), other, "Third").ok());
  rekey_marker(dir.path(), kFolder, renamed);
  EXPECT_EQ(read_marker(dir.path()).folder_id, other.str());
  ASSERT_TRUE(write_marker_for(dir.path(), kFolder, "Photos").ok());
  rekey_marker(dir.path(), kFolder, renamed);
  EXPECT_EQ(read_marker(dir.path()).folder_id, renamed.str());
  EXPECT_NE(testing::names_in(dir.path()).size(), 0u);
}

TEST(FolderPause, MessagesAndTheSearchThroughAChain) {
  const FolderPaused missing = marker_pause("Photos", "/mnt/photos", {MarkerVerdict::Kind::Missing, {}});
  EXPECT_EQ(missing.kind, PauseKind::MarkerMissing);
  EXPECT_EQ(missing.message,
            "folder Photos: the marker .brimlo-folder is missing at /mnt/photos \u2014 is the disk mounted? Nothing is "
            "synced until it is back; `brimlo folder repair-marker Photos` if the directory is right");
  const FolderPaused other =
      marker_pause("Photos", "/mnt/photos", {MarkerVerdict::Kind::Foreign, "0123456789abcdef"});
  EXPECT_EQ(other.kind, PauseKind::MarkerOther);
  EXPECT_EQ(other.message,
            "folder Photos: the marker .brimlo-folder at /mnt/photos belongs to another folder (01234567) \u2014 is "
            "the right disk mounted? Nothing is synced until it is fixed; `brimlo folder repair-marker Photos` if the "
            "directory is right");
  EXPECT_NE(marker_pause("P", "/d", {MarkerVerdict::Kind::Foreign, ""}).message.find(" cannot be read \u2014"),
            std::string::npos);

  Error wrapped = paused(other).context("push Photos");
  auto found = paused_error(wrapped);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, other);
  EXPECT_EQ(wrapped.full(), "push Photos: " + other.message);
  EXPECT_FALSE(paused_error(Error("plain failure")));
}

TEST(FolderPause, NonUtf8DirectoryStillSerialises) {
  FolderPaused p = marker_pause("Photos", fs::path(std::string("/mnt/ph\xffotos")), {MarkerVerdict::Kind::Missing, {}});
  const json::Value v = p.to_json();
  EXPECT_EQ(v["kind"], "marker-missing");
  EXPECT_EQ(v["path"], "/mnt/ph\uFFFDotos");
  EXPECT_NO_THROW((void)json::compact(v));
}

}  // namespace
}  // namespace brimlo::engine::folder_safety
