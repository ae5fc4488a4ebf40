#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/util.h"
#include "tests/support/fault_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::FaultFiles;
using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// `text` is `prefix` followed by exactly 16 lower-case hex digits.
bool prefix_and_hex16(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() != prefix.size() + 16) return false;
  text.remove_prefix(prefix.size());
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : previous_(::umask(m)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(WriteAtomic, CreatesParentsReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  ScopedUmask mask(022);
  fs::path target = dir.path() / "a" / "b" / "clock.json";
  ASSERT_TRUE(util::write_atomic(target, std::string_view("first version")).ok());
  EXPECT_EQ(slurp(target), "first version");
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(util::write_atomic(target, std::string_view()).ok());
  EXPECT_EQ(slurp(target), "");
  ASSERT_TRUE(util::write_atomic(target, std::string_view("x")).ok());
  EXPECT_EQ(slurp(target), "x");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"clock.json"});
}

TEST(WriteAtomic, ReplacesASymbolicLinkNotItsTarget) {
  TempDir dir;
  fs::path real = dir.write("real.txt", "keep me");
  fs::path link = dir.path() / "link.txt";
  fs::create_symlink(real, link);
  ASSERT_TRUE(util::write_atomic(link, std::string_view("new")).ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(slurp(link), "new");
  EXPECT_EQ(slurp(real), "keep me");
}

TEST(WriteAtomic, BareNameIsWrittenInTheWorkingDirectory) {
  TempDir dir;
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  Status st = util::write_atomic("bare.json", std::string_view("{}"));
  fs::current_path(before);
  ASSERT_TRUE(st.ok()) << st.error().full();
  EXPECT_EQ(slurp(dir.path() / "bare.json"), "{}");
}

TEST(WriteAtomic, PathWithoutParentFails) {
  for (const char* p : {"", "/"}) {
    Status st = util::write_atomic(p, std::string_view("x"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), fmt::format("path has no parent: {}", p));
  }
}

TEST(WriteAtomic, TemporaryNameFollowsTheTargetOrFallsBackToObject) {
  TempDir dir;
  {
    FaultFiles files;
    ASSERT_TRUE(util::write_atomic(dir.path() / "clock.json", std::string_view("1")).ok());
    EXPECT_TRUE(prefix_and_hex16(files.opened().at(0), (dir.path() / ".clock.json.tmp-").string()))
        << files.opened().at(0);
  }
  for (std::string last : {std::string(".."), std::string("bad\xff")}) {
    fs::create_directories(dir.path() / "sub");
    FaultFiles files;
    files.rename_error = EXDEV;  // only the temporary name matters here
    EXPECT_FALSE(util::write_atomic(dir.path() / "sub" / last, std::string_view("1")).ok());
    EXPECT_TRUE(prefix_and_hex16(files.opened().at(0), (dir.path() / "sub" / ".object.tmp-").string()))
        << files.opened().at(0);
  }
}

TEST(WriteAtomic, ExistingTemporaryNameIsSkipped) {
  TempDir dir;
  FaultFiles files;
  files.exists_times = 3;
  ASSERT_TRUE(util::write_atomic(dir.path() / "f", std::string_view("ok")).ok());
  EXPECT_EQ(files.opened().size(), 5u);  // three taken names, the file, the directory sync
  EXPECT_EQ(slurp(dir.path() / "f"), "ok");
}

TEST(WriteAtomic, FailuresLeaveTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    std::atomic<int> FaultFiles::*fault;
    int err;
    const char* context;
  };
  const Case cases[] = {
      {"create", &FaultFiles::open_error, EACCES, "create temporary file "},
      {"write", &FaultFiles::write_error, ENOSPC, "write "},
      {"sync", &FaultFiles::sync_error, EIO, "write "},
      {"rename", &FaultFiles::rename_error, EXDEV, "rename into "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path target = dir.write("state.json", "old");
    FaultFiles files;
    files.*c.fault = c.err;
    Status st = util::write_atomic(target, std::string_view("new"));
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().message().starts_with(c.context)) << st.error().full();
    EXPECT_EQ(st.error().os_error(), c.err);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(TempNames, FormatsAreExact) {
  EXPECT_TRUE(prefix_and_hex16(util::random_suffix(), ""));
  EXPECT_NE(util::random_suffix(), util::random_suffix());
  EXPECT_TRUE(prefix_and_hex16(util::temp_name("/d", "clock.json").string(), "/d/.clock.json.tmp-"));
}

TEST(TempBeside, CreatesAPrivateFileBesideTheTarget) {
  TempDir dir;
  ScopedUmask mask(0);
  auto t = util::temp_beside(dir.path() / "photo.jpg", "upload");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->path.parent_path(), dir.path());
  EXPECT_TRUE(prefix_and_hex16(t->path.filename().string(), fmt::format(".brimlo-upload-{}-", ::getpid())));
  EXPECT_EQ(mode_of(t->path), 0600u);
  EXPECT_EQ(::write(t->file.get(), "x", 1), 1);
}

TEST(TempBeside, GivesUpAfterSixteenTakenNames) {
  TempDir dir;
  FaultFiles files;
  files.exists_times = 100;
  auto t = util::temp_beside(dir.path() / "x", "tmp");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().os_error(), EEXIST);
  EXPECT_EQ(t.error().chain().size(), 1u);
  EXPECT_EQ(files.opened().size(), 16u);
}

TEST(FileModes, ProbeFollowsTheCreationMask) {
  TempDir dir;
  {
    ScopedUmask mask(022);
    EXPECT_EQ(util::probe_file_mode(dir.path()), 0644u);
  }
  {
    ScopedUmask mask(077);
    EXPECT_EQ(util::probe_file_mode(dir.path()), 0600u);
  }
  EXPECT_EQ(util::probe_file_mode(dir.path() / "missing"), 0644u);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FileModes, SetFinalModeMasksTheGivenMode) {
  TempDir dir;
  fs::path p = dir.write("f");
  env::UniqueFd fd(::open(p.c_str(), O_RDONLY));
  util::set_final_mode(fd.get(), 0104640);
  EXPECT_EQ(mode_of(p), 0640u);
  util::set_final_mode(fd.get(), std::nullopt);
  EXPECT_EQ(mode_of(p), util::default_file_mode());
}

TEST(RemoveOnDrop, DeletesUnlessTaken) {
  TempDir dir;
  fs::path a = dir.write("a"), b = dir.write("b");
  { util::RemoveOnDrop guard(a); }
  {
    util::RemoveOnDrop guard(b);
    EXPECT_EQ(guard.take(), b);
  }
  { util::RemoveOnDrop guard(dir.path() / "never-existed"); }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

TEST(PrivateDir, NarrowsOpenDirectoriesAndSaysSo) {
  TempDir dir;
  CapturedLog log;
  fs::path open = dir.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  ASSERT_TRUE(util::private_dir(open).ok());
  EXPECT_EQ(mode_of(open), 0700u);
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{fmt::format("{} was reachable by other users (mode 755); set to 0700", open.string())});
  EXPECT_EQ(log.lines().at(0).target, "brimlo::util");
  for (mode_t m : {0700, 0500}) {
    fs::path p = dir.path() / fmt::format("closed{:o}", m);
    fs::create_directory(p);
    ::chmod(p.c_str(), m);
    ASSERT_TRUE(util::private_dir(p).ok());
    EXPECT_EQ(mode_of(p), m);
  }
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(PrivateDir, CreatesMissingDirectoriesAndRefusesFiles) {
  TempDir dir;
  fs::path deep = dir.path() / "x" / "y" / "home";
  ASSERT_TRUE(util::private_dir(deep).ok());
  EXPECT_EQ(mode_of(deep), 0700u);

  fs::path file = dir.write("plain");
  Status st = util::private_dir(file);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full(), fmt::format("{} is not a directory", file.string()));

  FaultFiles files;
  files.stat_error = EACCES;
  st = util::private_dir(deep);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), fmt::format("stat {}", deep.string()));
}

TEST(PrivateHome, CreatesStateButNeverTrashOrExports) {
  TempDir dir;
  fs::path home = dir.path() / "device";
  ASSERT_TRUE(util::private_home(home).ok());
  EXPECT_EQ(mode_of(home), 0700u);
  EXPECT_EQ(mode_of(home / "state"), 0700u);
  EXPECT_FALSE(fs::exists(home / "trash"));
  EXPECT_FALSE(fs::exists(home / "exports"));

  fs::create_directory(home / "trash");
  ::chmod((home / "trash").c_str(), 0755);
  dir.write("device/exports", "a file, left alone");
  ::chmod((home / "exports").c_str(), 0644);
  ASSERT_TRUE(util::private_home(home).ok());
  EXPECT_EQ(mode_of(home / "trash"), 0700u);
  EXPECT_EQ(mode_of(home / "exports"), 0644u);
}

}  // namespace
}  // namespace brimlo
