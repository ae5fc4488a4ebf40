#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/base64.h"
#include "core/env/xattr.h"
#include "core/fsmeta.h"
#include "tests/support/tempdir.h"

namespace brimlo::fsmeta {
namespace {

namespace fs = std::filesystem;

// Attributes held in memory, as another platform's volume would hold them.
class FakeXattrs final : public env::XattrCalls {
 public:
  std::map<std::string, std::map<std::string, std::string>> files;
  int list_error = 0, set_error = 0;
  std::vector<std::string> calls;

  ssize_t list(const char* path, char* buf, size_t size) override {
    if (list_error) return -list_error;
    std::string all;
    for (const auto& [name, value] : files[path]) all += name + '\0';
    if (size == 0) return static_cast<ssize_t>(all.size());
    if (size < all.size()) return -ERANGE;
    std::memcpy(buf, all.data(), all.size());
    return static_cast<ssize_t>(all.size());
  }
  ssize_t get(const char* path, const char* name, void* buf, size_t size) override {
    auto it = files[path].find(name);
    if (it == files[path].end()) return -ENODATA;
    if (size == 0) return static_cast<ssize_t>(it->second.size());
    std::memcpy(buf, it->second.data(), std::min(size, it->second.size()));
    return static_cast<ssize_t>(it->second.size());
  }
  int set(const char* path, const char* name, const void* value, size_t size) override {
    calls.push_back(std::string("set ") + name);
    if (set_error) return -set_error;
    files[path][name] = std::string(static_cast<const char*>(value), size);
    return 0;
  }
  int remove(const char* path, const char* name) override {
    calls.push_back(std::string("remove ") + name);
    return files[path].erase(name) ? 0 : -ENODATA;
  }
};

std::string b64(std::string_view s) {
  return base64::encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st;
}

const Caps kFull{ModeSupport::Full, true, true, true};
const Caps kReadOnly{ModeSupport::ReadOnly, true, true, true};
const MetaSettings kAll{true, true, true, true};

TEST(ObserveApply, RoundTripOnRealFilesWithUserAttributes) {
  testing::TempDir t;
  fs::path a = t.write("a", "x"), b = t.write("b", "y");
  ::chmod(a.c_str(), 0640);
  ASSERT_EQ(::setxattr(a.c_str(), "user.colour", "red", 3, 0), 0) << std::strerror(errno);
  OwnerNameCache names;
  FileMeta seen = observe(a, lstat_of(a), kFull, kAll, names);
  EXPECT_EQ(seen.mode, 0640u);
  EXPECT_EQ(seen.xattrs, (std::map<std::string, std::string>{{"user.colour", b64("red")}}));
  ASSERT_TRUE(seen.owner);
  EXPECT_EQ(seen.owner->uid, ::getuid());
  EXPECT_TRUE(seen.owner->user.has_value());
  EXPECT_FALSE(seen.symlink.has_value());

  EXPECT_TRUE(apply(b, seen, kFull, kAll).empty());
  FileMeta copy = observe(b, lstat_of(b), kFull, kAll, names);
  EXPECT_EQ(copy, seen);

  // Without attributes the map is present and empty; settings switch fields off.
  fs::path c = t.write("c");
  EXPECT_EQ(observe(c, lstat_of(c), kFull, kAll, names).xattrs, (std::map<std::string, std::string>{}));
  FileMeta off = observe(c, lstat_of(c), kFull, MetaSettings{false, true, false, false}, names);
  EXPECT_EQ(off, FileMeta{});
  EXPECT_EQ(observe(c, lstat_of(c), Caps{ModeSupport::None, false, false, true}, kAll, names), FileMeta{});
}

TEST(ObserveApply, ModesUnderEachCapability) {
  testing::TempDir t;
  fs::path f = t.write("f");
  OwnerNameCache names;
  MetaSettings perms{true, true, false, false};
  ::chmod(f.c_str(), 0640);
  EXPECT_EQ(observe(f, lstat_of(f), kReadOnly, perms, names).mode, 0666u);
  ::chmod(f.c_str(), 0440);
  EXPECT_EQ(observe(f, lstat_of(f), kReadOnly, perms, names).mode, 0444u);

  FileMeta m;
  m.mode = 04755;
  EXPECT_TRUE(apply(f, m, kFull, perms).empty());
  EXPECT_EQ(lstat_of(f).st_mode & 07777, 0755u);
  // Read-only capability: only the write bits follow the record.
  ::chmod(f.c_str(), 0550);
  m.mode = 0644;
  EXPECT_TRUE(apply(f, m, kReadOnly, perms).empty());
  EXPECT_EQ(lstat_of(f).st_mode & 07777, 0772u);
  m.mode = 0444;
  EXPECT_TRUE(apply(f, m, kReadOnly, perms).empty());
  EXPECT_EQ(lstat_of(f).st_mode & 07777, 0550u);

  // A newer record is never applied.
  m.v = 2;
  m.mode = 0600;
  EXPECT_TRUE(apply(f, m, kFull, perms).empty());
  EXPECT_EQ(lstat_of(f).st_mode & 07777, 0550u);

  auto missing = apply(t.path() / "gone", FileMeta{1, 0644}, kFull, perms);
  EXPECT_EQ(missing, (std::vector<std::string>{"permissions: No such file or directory"}));
}

TEST(ObserveApply, LinksKeepModeAndAttributes) {
  testing::TempDir t;
  fs::path target = t.write("target");
  ::chmod(target.c_str(), 0600);
  fs::create_symlink(target, t.path() / "link");
  OwnerNameCache names;
  FileMeta seen = observe(t.path() / "link", lstat_of(t.path() / "link"), kFull, kAll, names);
  EXPECT_FALSE(seen.mode.has_value());
  EXPECT_FALSE(seen.xattrs.has_value());
  EXPECT_TRUE(seen.owner.has_value());  // links have owners
  FileMeta m;
  m.mode = 0777;
  m.xattrs = std::map<std::string, std::string>{{"user.x", b64("1")}};
  EXPECT_TRUE(apply(t.path() / "link", m, kFull, kAll).empty());
  EXPECT_EQ(lstat_of(target).st_mode & 07777, 0600u);
}

TEST(Xattrs, SyncedNamesSizeLimitAndForeignNames) {
  FakeXattrs fake;
  env::ScopedXattrCalls scoped(fake);
  fake.files["/f"] = {{"com.apple.quarantine", "q"}, {"com.apple.FinderInfo", "fi"}, {"security.selinux", "s"},
                      {"user.a", "1"}};
  EXPECT_EQ(read_xattrs("/f"),
            (std::map<std::string, std::string>{{"com.apple.FinderInfo", b64("fi")}, {"user.a", b64("1")}}));

  // Names plus values: 65536 bytes are kept whole, 65537 give nothing at all.
  fake.files["/big"] = {{"user.a", std::string(65530, 'v')}};
  EXPECT_EQ(read_xattrs("/big")->at("user.a").size(), base64::encode(std::vector<uint8_t>(65530)).size());
  fake.files["/big"]["user.b"] = "";
  fake.files["/big"]["user.a"].push_back('v');
  EXPECT_FALSE(read_xattrs("/big").has_value());

  fake.list_error = EOPNOTSUPP;
  EXPECT_FALSE(read_xattrs("/f").has_value());
  EXPECT_EQ(sys::list("/f").error().full(), std::strerror(EOPNOTSUPP));
  EXPECT_EQ(sys::list(std::string("/a\0b", 4)).error().full(), "NUL in path");
  EXPECT_EQ(sys::get("/f", std::string("a\0b", 3)).error().full(), "NUL in name");

  for (const char* name : {"com.apple.macl", "com.apple.lastuseddate#PS", "com.apple.cs.CodeRequirements",
                           "com.apple.system.x", "trusted.x", "system.posix_acl_access"})
    EXPECT_FALSE(xattr_synced(name)) << name;
  for (const char* name : {"com.apple.FinderInfo", "com.apple.metadata:kMDItemWhereFroms", "user.x", "securityx"})
    EXPECT_TRUE(xattr_synced(name)) << name;
}

TEST(Xattrs, ApplyTouchesOnlySyncedAttributesAndStopsAtTheFirstFailure) {
  FakeXattrs fake;
  env::ScopedXattrCalls scoped(fake);
  fake.files["/f"] = {{"com.apple.quarantine", "q"}, {"user.old", "o"}, {"user.same", "s"}, {"user.z", "z"}};
  FileMeta m;
  m.xattrs = std::map<std::string, std::string>{
      {"user.same", b64("s")}, {"user.new", b64("n")}, {"user.z", b64("Z")}, {"user.bad", "%%"},
      {"com.apple.rootless", b64("r")}};
  MetaSettings x{false, true, true, false};
  EXPECT_TRUE(apply("/f", m, kFull, x).empty());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"remove user.old", "set user.new", "set user.z"}));
  EXPECT_EQ(fake.files["/f"], (std::map<std::string, std::string>{
                                  {"com.apple.quarantine", "q"}, {"user.new", "n"}, {"user.same", "s"}, {"user.z", "Z"}}));

  fake.calls.clear();
  fake.set_error = E2BIG;
  m.xattrs = std::map<std::string, std::string>{{"user.a", b64("1")}, {"user.b", b64("2")}};
  auto problems = apply("/f", m, kFull, x);
  EXPECT_EQ(problems, (std::vector<std::string>{std::string("extended attributes: ") + std::strerror(E2BIG)}));
  // Removals happened, then the first set failed and nothing more was tried.
  EXPECT_EQ(fake.calls.back(), "set user.a");

  fake.list_error = EOPNOTSUPP;
  EXPECT_EQ(apply("/f", m, kFull, x),
            (std::vector<std::string>{std::string("extended attributes: ") + std::strerror(EOPNOTSUPP)}));
}

TEST(Combine, ObservedChangesReplaceRecordedValuesOnly) {
  FileMeta observed{1, 0644};
  FileMeta recorded{1, 0600};
  recorded.owner = Owner{7, 7, "seven", std::nullopt};
  // Unchanged since the previous scan: the recorded mode stays, though it differs from both.
  EXPECT_EQ(combine(observed, FileMeta{1, 0644}, recorded, kFull)->mode, 0600u);
  auto changed = combine(observed, FileMeta{1, 0640}, recorded, kFull);
  EXPECT_EQ(changed->mode, 0644u);
  EXPECT_EQ(changed->owner, recorded.owner);  // not observed: kept

  FileMeta newer = recorded;
  newer.v = 2;
  newer.symlink = "t";
  EXPECT_EQ(*combine(observed, std::nullopt, newer, kFull), newer);

  FileMeta linkish = recorded;
  linkish.symlink = "t";
  EXPECT_FALSE(combine(FileMeta{}, std::nullopt, linkish, kFull)->symlink.has_value());
  EXPECT_FALSE(combine(FileMeta{}, std::nullopt, std::nullopt, kFull).has_value());

  // Read-only capability.
  EXPECT_FALSE(combine(FileMeta{1, 0666}, std::nullopt, std::nullopt, kReadOnly).has_value());
  EXPECT_EQ(combine(FileMeta{1, 0444}, std::nullopt, std::nullopt, kReadOnly)->mode, 0444u);
  EXPECT_EQ(combine(FileMeta{1, 0444}, std::nullopt, FileMeta{1, 0755}, kReadOnly)->mode, 0555u);
  EXPECT_EQ(combine(FileMeta{1, 0666}, std::nullopt, FileMeta{1, 0555}, kReadOnly)->mode, 0755u);
  EXPECT_EQ(combine(FileMeta{1, 0666}, std::nullopt, FileMeta{1, 0640}, kReadOnly)->mode, 0640u);

  FileMeta xo;
  xo.xattrs.emplace();
  xo.owner = Owner{1, 1, std::nullopt, std::nullopt};
  auto both = combine(xo, std::nullopt, recorded, kFull);
  EXPECT_EQ(both->xattrs, xo.xattrs);
  EXPECT_EQ(both->owner, xo.owner);
}

TEST(MakeReplaceable, AddsWriteBitsToReadOnlyFilesOnly) {
  testing::TempDir t;
  struct Case {
    mode_t before, after;
  } cases[] = {{0444, 0666}, {0400, 0622}, {0644, 0644}, {0500, 0722}};
  for (const auto& c : cases) {
    fs::path f = t.write("f");
    ::chmod(f.c_str(), c.before);
    make_replaceable(f);
    EXPECT_EQ(lstat_of(f).st_mode & 07777, c.after) << std::oct << c.before;
    fs::remove(f);
  }
  fs::create_directory(t.path() / "d");
  ::chmod((t.path() / "d").c_str(), 0555);
  make_replaceable(t.path() / "d");
  EXPECT_EQ(lstat_of(t.path() / "d").st_mode & 07777, 0555u);
}

// Runs `body` in a child that dropped to the unprivileged user "nobody"; the
// child's exit code is the number of failed checks.
int as_nobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct passwd* pw = ::getpwnam("nobody");
    if (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(ApplyOwner, SuperuserUsesResolvedNamesElseRecordedIds) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners to other users needs the superuser";
  testing::TempDir t;
  fs::path f = t.write("f");
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  FileMeta m;
  m.owner = Owner{12345, 23456, "nobody", "no-such-group-here"};
  MetaSettings own{false, true, false, true};
  EXPECT_TRUE(apply(f, m, kFull, own).empty());
  EXPECT_EQ(lstat_of(f).st_uid, nobody->pw_uid);  // the name wins over the recorded id
  EXPECT_EQ(lstat_of(f).st_gid, 23456u);          // no such name: the recorded id

  // A link's own owner changes; its target's does not.
  fs::create_symlink(f, t.path() / "l");
  m.owner = Owner{4242, 4242, std::nullopt, std::nullopt};
  EXPECT_TRUE(apply(t.path() / "l", m, kFull, own).empty());
  EXPECT_EQ(lstat_of(t.path() / "l").st_uid, 4242u);
  EXPECT_EQ(lstat_of(f).st_uid, nobody->pw_uid);
}

TEST(ApplyOwner, UnprivilegedAppliesNothingUnknownAndReportsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs the superuser to start from";
  testing::TempDir t;
  ::chmod(t.path().c_str(), 0777);
  fs::path f = t.write("f");
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown(f.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  int failures = as_nobody([&] {
    int bad = 0;
    FileMeta m;
    m.owner = Owner{0, 0, "no-such-user-here", "no-such-group-here"};
    bad += !apply(f, m, kFull, MetaSettings{false, true, false, true}).empty();
    m.owner = Owner{0, 0, "root", "root"};  // resolves, but the change is refused: silently
    bad += !apply(f, m, kFull, MetaSettings{false, true, false, true}).empty();
    struct stat st {};
    ::lstat(f.c_str(), &st);
    bad += st.st_uid != nobody->pw_uid;
    return bad;
  });
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace brimlo::fsmeta
