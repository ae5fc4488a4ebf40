#include "core/engine/pull_merge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/folder_safety.h"
#include "core/engine/trash_cache.h"
#include "core/storage.h"
#include "tests/support/apply_world.h"

namespace brimlo::engine::pull {
namespace {

namespace fs = std::filesystem;
using testing::ApplyWorld;
using testing::other_device;

TEST(MergeRemote, EqualAndSameContentVersionsWriteNoContent) {
  ApplyWorld w;
  const Id me = w.e.local_vault().device_id;
  const auto mine = w.remote("a.txt", "same", me, 3);
  w.local("a.txt", "same", mine);
  merge_or_defer(w.run(), w.state, "a.txt", mine, w.report);
  EXPECT_EQ(w.report.conflicts, 0u);
  EXPECT_EQ(w.state.files.at("a.txt"), mine);

  // Concurrent, same content: one conflict, the merged vector, nothing fetched.
  auto theirs = w.remote("a.txt", "same", other_device(), 4);
  ASSERT_TRUE(w.nas.remove(storage::chunk_key(theirs.chunks[0].object.str())).ok());
  merge_or_defer(w.run(), w.state, "a.txt", theirs, w.report);
  EXPECT_EQ(w.report.conflicts, 1u);
  EXPECT_EQ(w.state.files.at("a.txt").version, (manifest::VersionVector{{me, 3}, {other_device(), 4}}));
  EXPECT_EQ(w.report.chunks_downloaded, 0u);
  EXPECT_TRUE(w.report.files_unavailable.empty());

  // A concurrent deletion loses against the local edit.
  auto edit = w.remote("b.txt", "edit", me, 5);
  w.local("b.txt", "edit", edit);
  merge_or_defer(w.run(), w.state, "b.txt", w.deletion("b.txt", other_device(), 6), w.report);
  EXPECT_EQ(w.report.conflicts, 2u);
  EXPECT_EQ(w.read("b.txt"), "edit");
  EXPECT_FALSE(w.state.files.at("b.txt").deleted);
  EXPECT_EQ(w.report.files_deleted, 0u);
}

TEST(MergeRemote, ConcurrentEditsKeepTheLoserAsAConflictCopy) {
  const Id low = other_device('0');
  const Id high = other_device('f');
  struct Case {
    std::string path;
    bool local_loses;
    std::string conflict;  // for the loser's writer, clock 5
    std::string on_path, on_copy;
  };
  const std::vector<Case> cases = {
      {"doc.txt", true, "doc.conflict-{}-5.txt", "theirs", "mine"},
      {"doc.txt", false, "doc.conflict-{}-5.txt", "mine", "theirs"},
      {".hidden", false, ".hidden.conflict-{}-5", "mine", "theirs"},
      {"dir/README", false, "dir/README.conflict-{}-5", "mine", "theirs"},
  };
  for (const auto& c : cases) {
    ApplyWorld w;
    const Id me = w.e.local_vault().device_id;
    const Id other = c.local_loses ? high : low;
    const auto mine = w.remote(c.path, "mine", me, 5);
    w.local(c.path, "mine", mine);
    merge_or_defer(w.run(), w.state, c.path, w.remote(c.path, "theirs", other, 5), w.report);
    const std::string loser = (c.local_loses ? me : other).str().substr(0, 8);
    const std::string copy = fmt::format(fmt::runtime(c.conflict), loser);
    EXPECT_EQ(w.report.conflicts, 1u);
    EXPECT_TRUE(w.report.files_unavailable.empty()) << w.report.files_unavailable[0];
    EXPECT_EQ(w.read(c.path), c.on_path) << c.path;
    EXPECT_EQ(w.read(copy), c.on_copy) << copy;
    ASSERT_TRUE(w.state.files.contains(copy));
    EXPECT_EQ(w.state.files.at(copy).modified_by, me);
    EXPECT_EQ(w.state.files.at(c.path).version, (manifest::VersionVector{{me, 5}, {other, 5}}));
    EXPECT_TRUE(w.state.local_index.contains(copy));
  }
}

TEST(MergeRemote, EncryptedFoldersRecordTheirConflictCopyAsOwnFile) {
  ApplyWorld w(true);
  const Id me = w.e.local_vault().device_id;
  const auto mine = w.remote("a.txt", "mine", me, 5);
  w.state.files["a.txt"] = mine;
  w.state.local_index["a.txt"] = {4, mine.mtime, mine.content_hash, std::nullopt};
  merge_or_defer(w.run(), w.state, "a.txt", w.remote("a.txt", "theirs", other_device('0'), 5), w.report);
  const std::string copy = fmt::format("a.conflict-{}-5.txt", other_device('0').str().substr(0, 8));
  ASSERT_TRUE(w.state.files.contains(copy));
  const auto& entry = w.state.files.at(copy);
  EXPECT_EQ(entry.modified_by, me);
  EXPECT_EQ(entry.version, (manifest::VersionVector{{me, entry.modified_clock}}));
  EXPECT_EQ(w.state.local_index.at(copy), (LocalIndexEntry{6, entry.mtime, entry.content_hash, std::nullopt}));
}

TEST(MergeRemote, FailuresWaitOnceAndIgnoredEntriesAreListedOnce) {
  ApplyWorld w;
  const auto first = w.remote("../out", "x", other_device(), 1);
  merge_or_defer(w.run(), w.state, "../out", first, w.report);
  auto second = first;
  second.version[other_device()] = 2;
  merge_or_defer(w.run(), w.state, "../out", second, w.report);
  EXPECT_EQ(w.state.pending_remote.at("../out"), first);
  EXPECT_EQ(w.report.files_unavailable.size(), 2u);

  ignore_rules::Matcher matcher(std::nullopt, {"*.tmp"});
  const auto tmp = w.remote("x.tmp", "t", other_device(), 1);
  w.state.pending_remote["x.tmp"] = tmp;
  EXPECT_TRUE(skip_ignored(&matcher, w.state, tmp, w.report));
  EXPECT_TRUE(skip_ignored(&matcher, w.state, tmp, w.report));
  EXPECT_FALSE(skip_ignored(&matcher, w.state, w.remote("x.txt", "t", other_device(), 1), w.report));
  EXPECT_EQ(w.report.files_ignored, std::vector<std::string>{"x.tmp"});
  EXPECT_FALSE(w.state.pending_remote.contains("x.tmp"));
}

// The other devices' views as a pull reads them.
std::map<manifest3::Id16, manifest3::WriterView> views(const std::vector<std::vector<manifest::FileState>>& devices) {
  std::map<manifest3::Id16, manifest3::WriterView> out;
  for (size_t i = 0; i < devices.size(); ++i) {
    manifest3::WriterView v;
    v.device[0] = static_cast<uint8_t>(i + 1);
    for (const auto& f : devices[i]) v.files.emplace(f.path, manifest3::FileEntry::from_state(f, true).value());
    out[v.device] = std::move(v);
  }
  return out;
}

TEST(DeferredDeletions, MissingFilesComeBackOrBecomeDeletionsOfThisDevice) {
  ApplyWorld w;
  const Id me = w.e.local_vault().device_id;
  for (const char* path : {"kept", "fetched", "merged", "gone", "unlisted", "held", "unreadable/x"})
    w.state.files[path] = w.remote(path, std::string("old ") + path, me, 1);
  w.state.unreadable = {"unreadable"};
  std::ofstream(w.root / "kept") << "here";
  std::ofstream(w.root / "held.brimlo-placeholder") << "{}";
  w.state.deletions_deferred = true;

  const Id x = other_device('1'), y = other_device('2');
  const auto fetched = w.remote("fetched", "from b", x, 2);
  const auto older = w.remote("merged", "older", x, 3);
  const auto winner = w.remote("merged", "winner", y, 4);
  const auto others = views({{fetched, older, w.deletion("gone", x, 2)}, {winner}});
  ASSERT_TRUE(finish_deferred_deletions(w.run(), w.state, others, w.report).ok());

  EXPECT_EQ(w.read("fetched"), "from b");
  EXPECT_EQ(w.read("merged"), "winner");
  EXPECT_EQ(w.read("kept"), "here");
  for (const char* path : {"gone", "unlisted"}) {
    const auto& entry = w.state.files.at(path);
    EXPECT_TRUE(entry.deleted) << path;
    EXPECT_EQ(entry.modified_by, me);
    EXPECT_EQ(entry.version.at(me), entry.modified_clock);
  }
  for (const char* path : {"kept", "held", "unreadable/x"}) EXPECT_FALSE(w.state.files.at(path).deleted) << path;
  EXPECT_EQ(Engine::load_trash_cache(w.e.home(), w.record.folder_id).own.size(), 2u);
  EXPECT_FALSE(w.state.deletions_deferred);
}

TEST(DeferredDeletions, AGuardThatHoldsTheDeletionsStopsEverythingAndEncryptedFoldersOnlyClearTheFlag) {
  ApplyWorld w;
  const Id me = w.e.local_vault().device_id;
  vault::DeletionGuard guard;
  guard.max_files = 1;
  w.e.config().folders[0].deletion_guard = guard;
  for (const char* path : {"a", "b", "c"}) w.state.files[path] = w.remote(path, "old", me, 1);
  w.state.deletions_deferred = true;
  const auto others = views({{w.remote("c", "back", other_device(), 2)}});
  Status s = finish_deferred_deletions(w.run(), w.state, others, w.report);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(folder_safety::paused_error(s.error()).has_value());
  EXPECT_FALSE(fs::exists(w.root / "c"));
  EXPECT_TRUE(w.state.deletions_deferred);

  ApplyWorld enc(true);
  enc.state.files["a"] = enc.remote("a", "old", me, 1);
  enc.state.deletions_deferred = true;
  ASSERT_TRUE(finish_deferred_deletions(enc.run(), enc.state, {}, enc.report).ok());
  EXPECT_FALSE(enc.state.deletions_deferred);
  EXPECT_FALSE(enc.state.files.at("a").deleted);
}

}  // namespace
}  // namespace brimlo::engine::pull
