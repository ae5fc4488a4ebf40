#include "core/engine/membership_wipe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/membership_removal.h"
#include "core/membership3/epochs.h"
#include "core/util.h"
#include "tests/support/engine_home.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::membership {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A folder with a file, a nested file and a link to a directory outside it.
struct Layout {
  testing::TempDir dir;
  fs::path folder = dir.path() / "folder";
  fs::path outside = dir.path() / "outside";
  fs::path device = dir.path() / "device";

  Layout() {
    write(folder / "a.txt");
    write(folder / "deep/b.txt");
    write(outside / "keep.txt");
    write(device / "vault.json");
    fs::create_directory_symlink(outside, folder / "sub");
  }
  bool outside_intact() const { return fs::exists(outside / "keep.txt"); }
};

TEST(Wipe, WholeTreeNeverFollowsLinks) {
  Layout l;
  wipe_folder({l.folder, {}}, l.device, std::nullopt);
  EXPECT_TRUE(fs::is_directory(l.folder));
  EXPECT_TRUE(fs::is_empty(l.folder));
  EXPECT_TRUE(l.outside_intact());
}

TEST(Wipe, UnsafeTreesAreCleanedFileByFile) {
  const std::vector<std::string> recorded = {"a.txt", "sub/keep.txt", "../outside/keep.txt", "deep/../a.txt"};
  struct Case {
    const char* what;
    bool home_is_folder;
    bool device_inside;
  };
  for (const Case c : {Case{"the user's home", true, false}, Case{"holds the device directory", false, true}}) {
    Layout l;
    fs::path device = c.device_inside ? l.folder / "device" : l.device;
    write(device / "vault.json");
    std::optional<fs::path> home = c.home_is_folder ? std::optional<fs::path>(l.folder) : std::nullopt;
    EXPECT_FALSE(may_wipe_tree(l.folder, device, home)) << c.what;
    wipe_folder({l.folder, recorded}, device, home);
    EXPECT_FALSE(fs::exists(l.folder / "a.txt")) << c.what;
    EXPECT_TRUE(fs::exists(l.folder / "deep/b.txt")) << c.what;
    EXPECT_TRUE(fs::exists(device / "vault.json")) << c.what;
    EXPECT_TRUE(l.outside_intact()) << c.what;
  }
}

TEST(Wipe, OnlyAbsoluteFoldersBelowARootMayGoWhole) {
  Layout l;
  EXPECT_TRUE(may_wipe_tree(l.folder, l.device, std::nullopt));
  EXPECT_FALSE(may_wipe_tree("folder", l.device, std::nullopt));
  EXPECT_FALSE(may_wipe_tree("/", l.device, std::nullopt));
  EXPECT_FALSE(may_wipe_tree(l.dir.path(), l.device, std::nullopt));          // holds the device directory
  EXPECT_FALSE(may_wipe_tree(l.dir.path(), "/nowhere", l.folder / "deep"));  // an ancestor of the home
  // Compared by real paths: a link to the home is the home.
  fs::create_directory_symlink(l.folder, l.dir.path() / "alias");
  EXPECT_FALSE(may_wipe_tree(l.dir.path() / "alias", l.device, l.folder));
}

TEST(Wipe, RecordedNamesComeFromTheFolderState) {
  testing::TempDir dir;
  const fs::path state = dir.path() / "s.json";
  write(state, R"({"files":{"a/x.txt":{},"b.txt":{}},"pending_remote":{"c.txt":{}},"local_names":{"b.txt":"b (1).txt"}})");
  EXPECT_EQ(recorded_names(state), (std::vector<std::string>{"a/x.txt", "b (1).txt", "c.txt"}));
  EXPECT_TRUE(recorded_names(dir.path() / "absent.json").empty());
}

TEST(AfterMembers, RemovalIsNoticedOnceAndAWipeLeavesOnlyItsNotice) {
  testing::EngineHome home;
  Engine e = home.open();
  membership3::RevocationRecord rev;
  rev.by[0] = 0xab;
  ASSERT_TRUE(e.after_members(std::nullopt, {}).ok());

  auto first = e.after_members(rev, {});
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().has(ErrorKind::DeviceRemoved));
  EXPECT_TRUE(first.error().full().starts_with("this device was removed from the vault by ")) << first.error().full();
  auto notice = read_removed(e.home());
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->wipe);
  EXPECT_EQ(notice->issued_utc, notice->noticed_utc);
  const auto written = fs::last_write_time(e.home() / kRemovedFile);
  EXPECT_EQ(e.after_members(rev, {}).error().full(), first.error().full());
  EXPECT_EQ(fs::last_write_time(e.home() / kRemovedFile), written);

  // A wipe, on a fresh device with a folder whose link leads outside it.
  testing::EngineHome other;
  Engine w = other.open();
  Layout l;
  vault::FolderMount mount;
  mount.folder_id = std::string(32, '1');
  mount.path = l.folder;
  w.config().folders.push_back(mount);
  rev.wipe = true;
  auto wiped = w.after_members(rev, {});
  ASSERT_FALSE(wiped.ok());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(w.home())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kWipedFile)});
  EXPECT_TRUE(fs::is_empty(l.folder));
  EXPECT_TRUE(l.outside_intact());
  EXPECT_TRUE(w.config().folders.empty());
  EXPECT_TRUE(w.keyring().folders.empty());
}

}  // namespace
}  // namespace brimlo::engine::membership
