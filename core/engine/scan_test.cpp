#include "core/engine/scan.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>

#include "core/engine/deletion_guard.h"
#include "core/env/clock.h"
#include "tests/support/folder_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;

// An engine stand-in: a clock, the pending events, the real guard rule, and
// a count of the files whose content was opened.
class FakeHost final : public ScanHost {
 public:
  explicit FakeHost(size_t threads = 4) : threads_(threads) {}
  const Id& device() const override { return device_; }
  const std::string& vault_id() const override { return vault_; }
  Result<uint64_t> tick() override { return ++clock; }
  void add_event(ledger::Event event) override { events.push_back(std::move(event)); }
  fsmeta::Caps caps() const override { return {}; }
  std::optional<names::LocalRules> local_rules() const override { return names::LocalRules{false, false}; }
  std::optional<folder_safety::FolderPaused> hold_local_deletions(const vault::FolderRecord& record,
                                                                  const fs::path& root, FolderState& state,
                                                                  const std::vector<std::string>& paths) override {
    auto held = local_hold(guard, state, paths, 1000);
    if (!held) return std::nullopt;
    state.held = *held;
    return held_pause(record.name, root, *held, "");
  }
  Status record_trash(const vault::FolderRecord&, const FolderState&, const std::vector<Replaced>& deleted) override {
    trashed.insert(trashed.end(), deleted.begin(), deleted.end());
    return {};
  }
  Status record_history(const vault::FolderRecord&, std::vector<Replaced> replaced) override {
    history.insert(history.end(), replaced.begin(), replaced.end());
    return {};
  }
  Status save_state(const Id&, const FolderState& state) override {
    saved = state;
    return {};
  }
  Result<std::unique_ptr<io::Reader>> open_content(const fs::path& path) override {
    ++opened;
    if (on_open) on_open(path);
    return ScanHost::open_content(path);
  }
  size_t threads() const override { return threads_; }

  uint64_t clock = 0;
  std::vector<ledger::Event> events;
  std::vector<Replaced> trashed;
  std::vector<Replaced> history;
  std::optional<FolderState> saved;
  std::atomic<int> opened{0};
  std::function<void(const fs::path&)> on_open;
  vault::DeletionGuard guard;

 private:
  Id device_ = Id::from_text_unchecked("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  std::string vault_ = std::string(testing::kTestVaultId);
  size_t threads_;
};

vault::FolderRecord record_of(char key = '1') {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::string(testing::kTestFolderId));
  r.name = "Docs";
  r.key_hex = SecretText(std::string(64, key));
  return r;
}

struct World {
  testing::TempDir dir;
  vault::FolderRecord record = record_of();
  vault::FolderMount mount;
  FolderState state;

  fs::path root() const { return dir.path(); }
  Result<ScanCounts> scan(FakeHost& host) { return scan_folder(host, record, &mount, root(), state); }
};

size_t chunk_events(const FakeHost& h) {
  return static_cast<size_t>(std::count_if(h.events.begin(), h.events.end(),
                                           [](const ledger::Event& e) { return std::holds_alternative<ledger::ChunkOnDevice>(e); }));
}

TEST(Scan, FirstScanRecordsFilesLinksAndSkipsItsOwnNames) {
  World w;
  w.dir.write("a.txt", "alpha");
  w.dir.write("sub/b.txt", "beta");
  w.dir.write(".brimloignore", "build/\n");
  w.dir.write(".brimlo-folder", "{}");
  w.dir.write(".brimlo-cache/x", "not ours to read");
  w.dir.write("build/out.o", "ignored");
  fs::create_symlink("a.txt", w.root() / "ln");
  ::mkfifo((w.root() / "pipe").c_str(), 0600);
  FakeHost host;
  auto counts = w.scan(host);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  std::vector<std::string> paths;
  for (const auto& [p, _] : w.state.files) paths.push_back(p);
  EXPECT_EQ(paths, (std::vector<std::string>{".brimloignore", "a.txt", "ln", "sub/b.txt"}));
  EXPECT_EQ(counts->scanned, 4u);
  EXPECT_EQ(counts->changed, 4u);
  EXPECT_EQ(counts->ignored, 1u);
  const auto& a = w.state.files.at("a.txt");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.chunks.size(), 1u);
  EXPECT_EQ(a.chunking, 2);
  EXPECT_EQ(a.chunks[0].chunk.str().size(), 64u);
  EXPECT_NE(a.chunks[0].chunk, a.chunks[0].object);
  EXPECT_EQ(w.state.files.at("ln").meta->symlink, "a.txt");
  EXPECT_TRUE(w.state.files.at("ln").chunks.empty());
  EXPECT_EQ(chunk_events(host), 3u);
  EXPECT_EQ(w.state.local_index.size(), 4u);
}

TEST(Scan, UnchangedRescanReadsNoContent) {
  World w;
  for (int i = 0; i < 300; ++i) w.dir.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i));
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  EXPECT_EQ(first.opened, 300);
  FakeHost again;
  auto counts = w.scan(again);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_EQ(again.opened, 0);
  EXPECT_EQ(counts->scanned, 300u);
  EXPECT_EQ(counts->changed, 0u);
  EXPECT_TRUE(again.events.empty());
}

TEST(Scan, OutputDoesNotDependOnTheNumberOfThreads) {
  testing::TempDir dir;
  std::string big(3 * 1048576, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  dir.write("big.bin", big);
  for (int i = 0; i < 40; ++i) dir.write("s/" + std::to_string(i), std::string(static_cast<size_t>(i) * 100, 'x'));
  std::string texts[2];
  std::vector<ledger::Event> events[2];
  for (int run = 0; run < 2; ++run) {
    FolderState state;
    FakeHost host(run == 0 ? 1 : 8);
    vault::FolderMount mount;
    ASSERT_TRUE(scan_folder(host, record_of(), &mount, dir.path(), state).ok());
    state.accessed.clear();  // the first run's reads moved the access times
    texts[run] = json::pretty(state.to_json());
    events[run] = host.events;
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(events[0], events[1]);
  EXPECT_NE(texts[0].find("\"chunking\": 2"), std::string::npos);
}

TEST(Scan, TouchedFileIsReadOnceAndKeepsItsVersion) {
  World w;
  const fs::path f = w.dir.write("a.txt", "same");
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  const auto before = w.state.files.at("a.txt");
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(f.c_str(), times), 0);
  FakeHost again;
  auto counts = w.scan(again);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(again.opened, 1);
  EXPECT_EQ(counts->changed, 0u);
  EXPECT_EQ(w.state.files.at("a.txt"), before);
  EXPECT_EQ(w.state.local_index.at("a.txt").mtime, int64_t{1700000000} * 1000000000);
  // A permission change alone is a metadata-only version with the same chunks.
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  FakeHost third;
  counts = w.scan(third);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->changed, 1u);
  EXPECT_EQ(third.opened, 0);
  EXPECT_EQ(w.state.files.at("a.txt").chunks, before.chunks);
  EXPECT_EQ(w.state.files.at("a.txt").meta->mode, 0600u);
}

TEST(Scan, FileChangingWhileReadIsLeftForTheNextScan) {
  World w;
  w.dir.write("a.txt", "short");
  FakeHost host;
  host.on_open = [](const fs::path& p) { std::ofstream(p, std::ios::app) << "grown"; };
  auto counts = w.scan(host);
  ASSERT_TRUE(counts.ok());
  EXPECT_FALSE(w.state.files.contains("a.txt"));
  EXPECT_FALSE(w.state.local_index.contains("a.txt"));
  EXPECT_TRUE(host.events.empty());
  FakeHost next;
  ASSERT_TRUE(w.scan(next).ok());
  EXPECT_EQ(w.state.files.at("a.txt").size, 10u);
}

TEST(Scan, DeletionsBecomeTombstonesInPathOrder) {
  World w;
  for (auto name : {"c", "a", "b", "keep"}) w.dir.write(name, name);
  w.dir.write("held.brimlo-placeholder", "{}");
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  w.state.files["held"] = w.state.files.at("keep");  // stands for a file this device does not hold
  w.state.files["held"].path = "held";
  for (auto name : {"c", "a", "b"}) fs::remove(w.root() / name);
  FakeHost host;
  host.clock = 100;
  auto counts = w.scan(host);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_EQ(counts->changed, 3u);
  ASSERT_EQ(host.trashed.size(), 3u);
  const std::vector<std::pair<std::string, uint64_t>> want = {{"a", 101}, {"b", 102}, {"c", 103}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& tomb = w.state.files.at(want[i].first);
    EXPECT_TRUE(tomb.deleted);
    EXPECT_EQ(tomb.modified_clock, want[i].second);
    EXPECT_EQ(host.trashed[i].second, want[i].second);
    EXPECT_FALSE(w.state.local_index.contains(want[i].first));
  }
  EXPECT_FALSE(w.state.files.at("held").deleted);
}

TEST(Scan, GuardHoldsMassDeletionsAndSavesTheState) {
  World w;
  for (int i = 0; i < 4; ++i) w.dir.write("f" + std::to_string(i), "x" + std::to_string(i));
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  for (int i = 0; i < 3; ++i) fs::remove(w.root() / ("f" + std::to_string(i)));
  FakeHost host;
  host.guard = {true, 50, 0, 0};
  auto counts = w.scan(host);
  ASSERT_FALSE(counts.ok());
  auto pause = folder_safety::paused_error(counts.error());
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->kind, folder_safety::PauseKind::DeletionsHeld);
  ASSERT_TRUE(host.saved && host.saved->held);
  EXPECT_EQ(host.saved->held->paths, (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_EQ(host.saved->local_index.size(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.state.files.at("f" + std::to_string(i)).deleted);
  EXPECT_TRUE(host.trashed.empty());
  FakeHost again;
  again.guard = host.guard;
  EXPECT_FALSE(w.scan(again).ok());  // found again
}

TEST(Scan, DeferredDeletionsKeepFilesAndTheirIndex) {
  World w;
  w.dir.write("a", "a");
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  fs::remove(w.root() / "a");
  w.state.deletions_deferred = true;
  FakeHost host;
  ASSERT_TRUE(w.scan(host).ok());
  EXPECT_FALSE(w.state.files.at("a").deleted);
  EXPECT_TRUE(w.state.local_index.contains("a"));
  w.state.deletions_deferred = false;
  ASSERT_TRUE(w.scan(host).ok());
  EXPECT_TRUE(w.state.files.at("a").deleted);
}

TEST(Scan, IgnoredAndMissingRootDeleteNothing) {
  World w;
  w.dir.write("logs/x.log", "1");
  w.dir.write("a", "a");
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  w.mount.ignore_local = {"logs/"};
  FakeHost host;
  auto counts = w.scan(host);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->ignored, 1u);
  EXPECT_FALSE(w.state.files.at("logs/x.log").deleted);
  EXPECT_FALSE(w.state.local_index.contains("logs/x.log"));
  // A root that cannot be listed covers the whole folder.
  FolderState copy = w.state;
  FakeHost gone;
  ASSERT_TRUE(scan_folder(gone, w.record, &w.mount, w.root() / "missing", copy).ok());
  EXPECT_EQ(copy.unreadable, (std::set<std::string>{""}));
  EXPECT_FALSE(copy.files.at("a").deleted);
  EXPECT_TRUE(copy.local_index.contains("a"));
}

TEST(Scan, ReceiveOnlyKeepsLocalChangesAside) {
  World w;
  w.dir.write("synced", "one");
  FakeHost first;
  ASSERT_TRUE(w.scan(first).ok());
  const auto before = w.state.files;
  w.mount.mode = vault::FolderMode::ReceiveOnly;
  w.dir.write("synced", "changed!");
  w.dir.write("new", "n");
  FakeHost host;
  ASSERT_TRUE(w.scan(host).ok());
  EXPECT_EQ(w.state.files, before);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(w.state.local_changes,
            (std::map<std::string, ChangeKind>{{"new", ChangeKind::Added}, {"synced", ChangeKind::Modified}}));
  fs::remove(w.root() / "new");
  fs::remove(w.root() / "synced");
  ASSERT_TRUE(w.scan(host).ok());
  EXPECT_EQ(w.state.local_changes, (std::map<std::string, ChangeKind>{{"synced", ChangeKind::Deleted}}));
  // Back to normal: what was kept aside is published.
  w.mount.mode = vault::FolderMode::Normal;
  w.dir.write("synced", "again");
  FakeHost normal;
  ASSERT_TRUE(w.scan(normal).ok());
  EXPECT_TRUE(w.state.local_changes.empty());
  EXPECT_EQ(w.state.files.at("synced").size, 5u);
}

TEST(Scan, StaleTemporaryFilesAreRemovedAfterADay) {
  World w;
  const fs::path old_tmp = w.dir.write(".brimlo-tmp-12-0123456789abcdef", "partial");
  const fs::path young_tmp = w.dir.write(".brimlo-upload-12-0123456789abcdef", "partial");
  struct stat st {};
  ASSERT_EQ(::stat(old_tmp.c_str(), &st), 0);
  struct timeval old_times[2] = {{st.st_mtim.tv_sec - 86400, 0}, {st.st_mtim.tv_sec - 86400, 0}};
  struct timeval young_times[2] = {{st.st_mtim.tv_sec - 86399, 0}, {st.st_mtim.tv_sec - 86399, 0}};
  env::ManualClock clock;
  clock.set_wall(env::WallTime(std::chrono::seconds(st.st_mtim.tv_sec)));
  env::ScopedClock scoped(clock);
  ASSERT_EQ(::utimes(old_tmp.c_str(), old_times), 0);
  ASSERT_EQ(::utimes(young_tmp.c_str(), young_times), 0);
  testing::CapturedLog log;
  FakeHost host;
  ASSERT_TRUE(w.scan(host).ok());
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(young_tmp));
  EXPECT_TRUE(w.state.files.empty());
}

TEST(Scan, NoKeyFailsBeforeAnythingChanges) {
  World w;
  w.record.key_hex = SecretText(std::string());
  w.state.unreadable = {"x"};
  FakeHost host;
  auto counts = w.scan(host);
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().message(),
            "this device holds no key of folder Docs: ask for it with `brimlo folder request Docs` or with Request "
            "access on the Files page, and approve it on a device that has the folder");
  EXPECT_EQ(w.state.unreadable, (std::set<std::string>{"x"}));
}

TEST(Scan, ChunkerSizesAndTimes) {
  const auto keys = testing::folder_keys();
  struct Case {
    uint64_t size, min, avg, max;
  };
  const uint64_t M = 1048576;
  for (const Case& c : {Case{M - 1, M, M, M}, Case{M, 256 * 1024, M, 4 * M}, Case{32 * M, M, 4 * M, 16 * M},
                        Case{1024 * M, 2 * M, 8 * M, 16 * M}}) {
    uint8_t chunking = 0;
    auto p = chunker_for(c.size, keys, {}, chunking);
    EXPECT_EQ(std::tie(p.min, p.avg, p.max), std::tie(c.min, c.avg, c.max)) << c.size;
    EXPECT_EQ(chunking, 2);
    EXPECT_EQ(p.key, keys.chunker_seed().bytes());
  }
  uint8_t chunking = 2;
  chunking::ChunkerParams own;
  own.min = 4096;
  EXPECT_EQ(chunker_for(M, keys, own, chunking).min, 4096u);
  EXPECT_EQ(chunking, 0);
  EXPECT_NE(chunker_for(M, testing::folder_keys('2'), {}, chunking).key, keys.chunker_seed().bytes());
  EXPECT_EQ(mtime_ns_of(1, 5), 1000000005);
  EXPECT_EQ(mtime_ns_of(-1, 5), 0);
  EXPECT_EQ(mtime_ns_of(INT64_MAX / 10, 0), 0);
}

}  // namespace
}  // namespace brimlo::engine
