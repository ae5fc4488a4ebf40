#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/fsmeta.h"
#include "tests/support/tempdir.h"
#include "tests/support/testdata.h"

namespace brimlo::fsmeta {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(WriteLink, ReplacesFilesAndLinksButNotDirectories) {
  testing::TempDir t;
  fs::path file = t.write("d/file", "x");
  ::chmod(file.c_str(), 0444);
  EXPECT_FALSE(*write_link(file, "../elsewhere"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), "../elsewhere");
  EXPECT_FALSE(*write_link(file, "second"));
  EXPECT_EQ(fs::read_symlink(file), "second");

  fs::create_directory(t.path() / "d/dir");
  auto r = write_link(t.path() / "d/dir", "t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), (t.path() / "d/dir").string() + " is a directory; a link does not replace it");
  EXPECT_EQ(names_in(t.path() / "d"), (std::set<std::string>{"dir", "file"}));  // no temporary link left

  // Missing parents are made; the target is stored verbatim.
  EXPECT_FALSE(*write_link(t.path() / "new/deeper/l", "a/../../b c"));
  EXPECT_EQ(fs::read_symlink(t.path() / "new/deeper/l"), "a/../../b c");
  EXPECT_EQ(write_link("/", "t").error().full(), "/ has no parent");
}

TEST(WriteLink, NoteWhereLinksAreRefusedAndRemovedLater) {
  testing::TempDir t;
  fs::path p = t.write("today", "content");
  // A target the system cannot store as a link: the note is written instead.
  std::string refused("a\0b", 3);
  EXPECT_TRUE(*write_link(p, refused));
  EXPECT_EQ(testing::read_file(p.string()), "content");
  std::string note = testing::read_file(note_path(p).string());
  EXPECT_EQ(note,
            "{\n  \"hint\": \"this system did not allow Brimlo to create the link (on Windows: Developer Mode or the "
            "privilege to create symbolic links)\",\n  \"target\": \"a\\u0000b\",\n  \"brimlo\": \"symbolic link\"\n}");
  EXPECT_EQ(note_path(t.path() / "x.tar.gz"), t.path() / "x.tar.gz.brimlo-link");
  EXPECT_FALSE(*write_link(p, "fine"));
  EXPECT_FALSE(fs::exists(note_path(p)));
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"today"}));
}

TEST(WriteLink, ConcurrentWritersInOneDirectory) {
  testing::TempDir t;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) EXPECT_FALSE(*write_link(t.path() / fmt::format("l{}", i), fmt::format("{}", k)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(names_in(t.path()).size(), 8u);
  EXPECT_EQ(fs::read_symlink(t.path() / "l3"), "19");
}

TEST(WriteLink, UnwritableDirectoryFailsWithoutLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "drops to the user nobody, which needs the superuser to start from";
  testing::TempDir t;
  fs::create_directory(t.path() / "ro");
  ::chmod(t.path().c_str(), 0755);
  ::chmod((t.path() / "ro").c_str(), 0555);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(100);
    // Neither a link nor a note can be made: the note's failure is the error.
    auto r = write_link(t.path() / "ro/l", "t");
    ::_exit(!r.ok() && r.error().full().find("Permission denied") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(t.path() / "ro"));
}

TEST(ReadLink, TargetsOfUtf8TextOnly) {
  testing::TempDir t;
  // This system stores at most 4095 bytes in a link, within the 4096 that are read back.
  std::string longest(4095, 'a');
  for (size_t i = 100; i < longest.size(); i += 100) longest[i] = '/';
  fs::create_symlink(longest, t.path() / "long");
  fs::create_symlink("caf\xC3\xA9", t.path() / "utf8");
  fs::create_symlink("caf\xE9", t.path() / "latin1");
  EXPECT_EQ(read_link(t.path() / "long"), longest);
  EXPECT_EQ(read_link(t.path() / "utf8"), "caf\xC3\xA9");
  EXPECT_FALSE(read_link(t.path() / "latin1"));
  EXPECT_FALSE(read_link(t.write("plain")));
  EXPECT_FALSE(read_link(t.path() / "missing"));
}

TEST(LinkHash, KeyedAndStable) {
  std::array<uint8_t, 32> k1{}, k2{};
  k2[0] = 1;
  // Keyed BLAKE3 of "brimlo-symlink", a zero byte and the target (b3sum --keyed).
  std::string h = link_hash(k1, "target");
  EXPECT_EQ(h, "b4b9e9c7d6d9b607866d8a36540411e0c739aa70d1c7c4b63a9e1c7530ee9608");
  EXPECT_NE(h, link_hash(k2, "target"));
  EXPECT_NE(h, link_hash(k1, "target2"));
}

TEST(LinkChecks, RefuseLinksOnTheWayAndAtTheEnd) {
  testing::TempDir t;
  const fs::path& r = t.path();
  fs::create_directories(r / "real/b");
  fs::create_directory_symlink(r / "real", r / "a");
  EXPECT_EQ(check_no_link_above(r, "a/b/c").error().full(),
            (r / "a").string() + " is a symbolic link; Brimlo does not go through links");
  EXPECT_EQ(check_no_link(r, "a/b/c").error().full(),
            (r / "a").string() + " is a symbolic link; Brimlo does not go through links");

  fs::create_directories(r / "x/b");
  fs::create_symlink("/etc", r / "x/b/c");
  EXPECT_TRUE(check_no_link_above(r, "x/b/c").ok());
  EXPECT_EQ(check_no_link(r, "x/b/c").error().full(), "x/b/c is a symbolic link; Brimlo does not follow links");
  EXPECT_TRUE(check_no_link_above(r, "a").ok());  // a single piece is never refused by this check
  EXPECT_FALSE(check_no_link(r, "a").ok());
  EXPECT_TRUE(check_no_link(r, "missing/dir/f").ok());
}

}  // namespace
}  // namespace brimlo::fsmeta
