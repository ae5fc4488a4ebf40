#include "core/engine/local_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;

int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

TEST(LocalPlace, DiskMatchesIndexOnlyForWhatTheIndexDescribes) {
  testing::TempDir dir;
  const fs::path file = dir.write("f", "12345");
  const fs::path link = dir.path() / "l";
  fs::create_symlink("f", link);
  const int64_t ft = mtime_of(file), lt = mtime_of(link);
  struct Case {
    fs::path path;
    std::optional<LocalIndexEntry> entry;
    bool matches;
  };
  const std::vector<Case> cases = {
      {dir.path() / "absent", std::nullopt, true},
      {file, std::nullopt, false},
      {file, LocalIndexEntry{5, ft, "", std::nullopt}, true},
      {file, LocalIndexEntry{4, ft, "", std::nullopt}, false},
      {file, LocalIndexEntry{5, ft + 1, "", std::nullopt}, false},
      {link, LocalIndexEntry{0, lt, "", std::nullopt}, true},
      {link, LocalIndexEntry{1, lt, "", std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(disk_matches_index(c.path, c.entry), c.matches) << c.path;
}

TEST(LocalPlace, EmptyParentsGoUpToTheRootAndPlaceholdersNeverGoThroughLinks) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "keep");
  dir.write("root/keep/x", "x");
  remove_empty_parents(root, root / "top.txt");
  EXPECT_TRUE(fs::exists(root));
  remove_empty_parents(root, root / "a" / "b" / "gone.txt");
  EXPECT_FALSE(fs::exists(root / "a"));
  remove_empty_parents(root, root / "keep" / "gone.txt");
  EXPECT_TRUE(fs::exists(root / "keep"));

  fs::create_directory_symlink(root / "keep", root / "linked");
  Status refused = write_placeholder(root / "linked" / "f", 1, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            fmt::format("{} is a symbolic link; files are not written through links", (root / "linked").string()));
  EXPECT_FALSE(fs::exists(root / "keep" / "f.brimlo-placeholder"));
  ASSERT_TRUE(write_placeholder(root / "new" / "deep" / "f", 7, -5).ok());
  std::ifstream in(root / "new" / "deep" / "f.brimlo-placeholder");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("mtime_ns":-5,"size":7,)"), std::string::npos) << text;
}

}  // namespace
}  // namespace brimlo::engine
