#include "core/engine/pull_apply.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/block_cache/block_cache.h"
#include "core/env/files.h"
#include "core/storage.h"
#include "tests/support/apply_world.h"

namespace brimlo::engine::pull {
namespace {

namespace fs = std::filesystem;
using testing::ApplyWorld;
using testing::other_device;

size_t trash_count(const ApplyWorld& w) {
  const fs::path dir = w.e.home() / "trash" / w.record.folder_id.str();
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ApplyRemote, WritesNewFilesAndMovesDeletedOnesToTheTrash) {
  ApplyWorld w;
  const Id b = other_device();
  const auto v1 = w.remote("dir/sub/a.txt", "alpha", b, 1);
  std::ofstream(w.root / "dir" / "sub" / "a.txt.brimlo-placeholder") << "{}";
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, v1, w.report, nullptr).ok());
  EXPECT_EQ(w.read("dir/sub/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(w.root / "dir" / "sub" / "a.txt.brimlo-placeholder"));
  EXPECT_EQ(w.state.files.at("dir/sub/a.txt"), v1);
  EXPECT_EQ(w.state.local_index.at("dir/sub/a.txt").size, 5u);
  EXPECT_EQ(w.report.files_updated, 1u);
  EXPECT_EQ(w.report.chunks_downloaded, 1u);

  // The same content again is not fetched again.
  auto v2 = v1;
  v2.version[b] = 2;
  ASSERT_TRUE(w.nas.remove(storage::chunk_key(v1.chunks[0].object.str())).ok());
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, v2, w.report, nullptr).ok());
  EXPECT_EQ(w.report.chunks_downloaded, 1u);
  EXPECT_EQ(w.report.files_updated, 2u);
  EXPECT_TRUE(w.report.files_unavailable.empty());

  const auto gone = w.deletion("dir/sub/a.txt", b, 3);
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, gone, w.report, nullptr).ok());
  EXPECT_FALSE(fs::exists(w.root / "dir")) << "empty directories go with the file";
  EXPECT_EQ(trash_count(w), 1u);
  EXPECT_EQ(w.report.files_deleted, 1u);
  EXPECT_FALSE(w.state.local_index.contains("dir/sub/a.txt"));
  EXPECT_TRUE(w.state.files.at("dir/sub/a.txt").deleted);

  // A deletion of a file already gone is recorded but not counted.
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, w.deletion("never.txt", b, 4), w.report, nullptr).ok());
  EXPECT_TRUE(w.state.files.at("never.txt").deleted);
  EXPECT_EQ(w.report.files_deleted, 1u);
}

TEST(ApplyRemote, NeverOverwritesOrRemovesALocalFileChangedSinceItWasIndexed) {
  ApplyWorld w;
  const Id b = other_device();
  const auto mine = w.remote("a.txt", "mine", w.e.local_vault().device_id, 1);
  for (bool deletion : {true, false}) {
    w.local("a.txt", "mine", mine);
    std::ofstream(w.root / "a.txt", std::ios::app) << " and a later edit";
    w.report = {};
    const auto theirs = deletion ? w.deletion("a.txt", b, 2) : w.remote("a.txt", "theirs", b, 2);
    ASSERT_TRUE(apply_remote_aside(w.run(), w.state, theirs, w.report, nullptr).ok());
    EXPECT_EQ(w.read("a.txt"), "mine and a later edit");
    EXPECT_EQ(w.report.files_unavailable,
              std::vector<std::string>{"a.txt: changed while syncing; nothing was overwritten"});
    EXPECT_EQ(w.state.pending_remote.at("a.txt"), theirs);
    EXPECT_EQ(w.state.files.at("a.txt"), mine);
    EXPECT_EQ(w.report.files_deleted + w.report.files_updated, 0u);
  }
}

TEST(ApplyRemote, FailedWritesWaitWithTheirReason) {
  ApplyWorld w;
  const Id b = other_device();
  auto lost = w.remote("lost.txt", "lost", b, 1);
  lost.chunks[0].object = Id::from_text_unchecked(std::string(64, 'e'));
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, lost, w.report, nullptr).ok());
  ASSERT_EQ(w.report.files_unavailable.size(), 1u);
  EXPECT_TRUE(w.report.files_unavailable[0].starts_with("lost.txt: chunk ")) << w.report.files_unavailable[0];
  EXPECT_TRUE(w.state.pending_remote.contains("lost.txt"));
  EXPECT_FALSE(w.state.files.contains("lost.txt"));

  w.e.config().folders[0].min_free = MinFree::bytes(uint64_t(1) << 62);
  for (const char* path : {"big1", "big2"})
    ASSERT_TRUE(apply_remote_aside(w.run(), w.state, w.remote(path, "big", b, 1), w.report, nullptr).ok());
  EXPECT_EQ(w.report.files_waiting_for_space, 2u);
  EXPECT_EQ(w.report.low_space, std::vector<std::string>{"folder Docs"});
  EXPECT_EQ(w.report.files_unavailable.size(), 1u);
  EXPECT_TRUE(w.state.pending_remote.contains("big1") && w.state.pending_remote.contains("big2"));
}

TEST(ApplyRemote, SelectiveFoldersGetPlaceholdersAndRefusedLinksAreHeldBackOnce) {
  ApplyWorld w(false, true);
  const Id b = other_device();
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, w.remote("p.txt", "hello", b, 1, 0), w.report, nullptr).ok());
  EXPECT_FALSE(fs::exists(w.root / "p.txt"));
  EXPECT_EQ(*env::read_file(w.root / "p.txt.brimlo-placeholder"),
            R"({"hint":"run `brimlo folder fetch` or use the app to download this file","mtime_ns":0,"size":5,)"
            R"("brimlo":"placeholder"})");
  EXPECT_EQ(w.report.files_updated, 1u);
  EXPECT_FALSE(w.state.local_index.contains("p.txt"));

  w.e.config().folders[0].meta.symlinks = false;
  auto link = w.remote("l", "", b, 1);
  link.meta = fsmeta::FileMeta{};
  link.meta->symlink = "target";
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(apply_remote_aside(w.run(), w.state, link, w.report, nullptr).ok());
  EXPECT_EQ(w.report.links_skipped, std::vector<std::string>{"l"});
  EXPECT_TRUE(w.state.ignored_remote.contains("l"));
  EXPECT_FALSE(w.state.files.contains("l"));
}

TEST(ApplyRemote, EncryptedFoldersKeepBlocksInTheCache) {
  ApplyWorld w(true);
  const Id b = other_device();
  const auto v = w.remote("a.txt", "secret", b, 1);
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, v, w.report, nullptr).ok());
  EXPECT_FALSE(fs::exists(w.root / "a.txt"));
  EXPECT_TRUE(block_cache::cache_has(block_cache::cache_dir(w.e.home()), v.chunks[0].object.str()));
  EXPECT_EQ(w.state.local_index.at("a.txt"), (LocalIndexEntry{6, v.mtime, v.content_hash, std::nullopt}));
  EXPECT_EQ(w.report.files_updated, 1u);
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, w.deletion("a.txt", b, 2), w.report, nullptr).ok());
  EXPECT_FALSE(w.state.local_index.contains("a.txt"));
  EXPECT_EQ(w.report.files_deleted, 1u);
}

TEST(ApplyRemote, AConflictCopyIsANewFileOfThisDevice) {
  ApplyWorld w;
  const auto mine = w.remote("a.txt", "mine", other_device('c'), 7);
  Aside missing{w.root / "nothing", w.root / "nothing.conflict"};
  ASSERT_TRUE(missing.move_away().ok());
  EXPECT_FALSE(missing.moved);

  w.local("a.txt", "mine", mine);
  Aside aside{w.root / "a.txt", w.root / "a.conflict.txt"};
  ASSERT_TRUE(apply_remote_aside(w.run(), w.state, w.remote("a.txt", "theirs", other_device(), 9), w.report, &aside)
                  .ok());
  ASSERT_TRUE(aside.moved);
  ASSERT_TRUE(record_conflict_copy(w.run(), w.state, "a.conflict.txt", mine, aside.aside_path, w.report).ok());
  EXPECT_EQ(w.read("a.txt"), "theirs");
  EXPECT_EQ(w.read("a.conflict.txt"), "mine");
  const auto& copy = w.state.files.at("a.conflict.txt");
  const Id& me = w.e.local_vault().device_id;
  ASSERT_EQ(copy.version.size(), 1u);
  EXPECT_EQ(copy.version.at(me), copy.modified_clock);
  EXPECT_EQ(copy.modified_by, me);
  EXPECT_EQ(copy.content_hash, mine.content_hash);
  EXPECT_EQ(w.state.local_index.at("a.conflict.txt").size, 4u);
}

}  // namespace
}  // namespace brimlo::engine::pull
