#include "core/engine/pull_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "tests/support/engine_home.h"

namespace brimlo::engine::pull {
namespace {

namespace fs = std::filesystem;

TEST(PullFolder, ScansKeepsWaitingEntriesForTheNextPullAndSavesTheState) {
  testing::EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  const fs::path dir = h.dir() / "docs";
  auto id = e.add_folder("Docs", dir);
  ASSERT_TRUE(id.ok()) << id.error().full();
  const Id folder = Id::from_text_unchecked(*id);
  std::ofstream(dir / "local.txt") << "written here";

  // A remote version that waits from an earlier pull; its block is still on no storage.
  manifest::FileState waiting;
  waiting.path = "remote.txt";
  const Id other = Id::from_text_unchecked(std::string(32, 'b'));
  waiting.version = {{other, 1}};
  waiting.modified_by = other;
  waiting.modified_clock = 1;
  waiting.size = 6;
  waiting.mtime = 1'700'000'000'000'000'000;
  waiting.content_hash = std::string(64, 'e');
  waiting.chunks = {{Id::from_text_unchecked(std::string(64, 'c')), Id::from_text_unchecked(std::string(64, 'd')), 6, 0}};
  FolderState before;
  before.pending_remote["remote.txt"] = waiting;
  ASSERT_TRUE(e.save_state(folder, before).ok());

  auto report = pull(e, "Docs");
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->folder, "Docs");
  EXPECT_EQ(report->manifests_applied, 0u);
  EXPECT_EQ(report->files_unavailable,
            std::vector<std::string>{"remote.txt: chunk cccccccc is not available on any readable storage"});
  EXPECT_FALSE(fs::exists(dir / "remote.txt"));

  auto saved = e.load_state<FolderState>(folder);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->pending_remote.at("remote.txt"), waiting) << "it waits for the next pull";
  EXPECT_TRUE(saved->files.contains("local.txt")) << "the pull scanned the folder";
  EXPECT_FALSE(saved->files.contains("remote.txt"));

  // The next pull tries it again, once.
  auto again = pull(e, "Docs");
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(again->files_unavailable.size(), 1u);
  EXPECT_EQ(again->files_updated, 0u);
  EXPECT_TRUE(e.load_state<FolderState>(folder)->pending_remote.contains("remote.txt"));
}

}  // namespace
}  // namespace brimlo::engine::pull
