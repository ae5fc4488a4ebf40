#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "core/names.h"
#include "core/names_local.h"
#include "core/env/random.h"
#include "tests/support/tempdir.h"

namespace brimlo::names {
namespace {

namespace fs = std::filesystem;

// Roots are cached for the life of the process: every test takes roots of its own.
std::string fake_root() { return fmt::format("/fake/{}-{:x}", ::getpid(), env::random_u64()); }

// An in-memory volume: entries by path, optionally case-insensitive, with
// failures injected per path.
class FakeFs final : public env::NamingFs {
 public:
  bool insensitive = false;
  std::map<std::string, env::EntryStatus> entries;
  std::map<std::string, int> lstat_errors, create_errors;
  int write_error = 0;
  std::vector<std::string> writes, lists;

  void add(const std::string& p, bool dir = false) { entries[key(p)] = {1, next_ino_++, dir}; }
  // A second name for the entry at `p` (a hard link).
  void alias(const std::string& p, const std::string& other) { entries[key(other)] = entries.at(key(p)); }

  int lstat(const fs::path& p, env::EntryStatus& out) override {
    if (auto e = lstat_errors.find(p.string()); e != lstat_errors.end()) return e->second;
    auto it = entries.find(key(p.string()));
    if (it == entries.end()) return ENOENT;
    out = it->second;
    return 0;
  }
  int stat(const fs::path& p, env::EntryStatus& out) override { return lstat(p, out); }
  int list(const fs::path& dir, std::vector<std::string>& names) override {
    lists.push_back(dir.string());
    auto d = entries.find(key(dir.string()));
    if (d == entries.end()) return ENOENT;
    std::string prefix = dir.string() + "/";
    for (const auto& [p, st] : entries)
      if (p.starts_with(key(prefix)) && p.find('/', prefix.size()) == std::string::npos)
        names.push_back(spelling_.at(p).substr(prefix.size()));
    return 0;
  }
  int write_empty(const fs::path& p) override {
    writes.push_back(p.string());
    if (write_error) return write_error;
    add(p.string());
    return 0;
  }
  int create_new(const fs::path& p, mode_t) override {
    if (auto e = create_errors.find(p.string()); e != create_errors.end()) return e->second;
    if (entries.contains(key(p.string()))) return EEXIST;
    add(p.string());
    return 0;
  }
  int create_dirs(const fs::path& d, mode_t) override {
    if (auto e = create_errors.find(d.string()); e != create_errors.end()) return e->second;
    return 0;
  }
  int remove(const fs::path& p) override { return entries.erase(key(p.string())) ? 0 : ENOENT; }

 private:
  std::string key(std::string p) {
    std::string k = p;
    if (insensitive)
      for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    spelling_.try_emplace(k, p);
    return k;
  }
  uint64_t next_ino_ = 1;
  std::map<std::string, std::string> spelling_;
};

TEST(CaseRules, SampleDecidesFromExistingEntries) {
  std::string root = fake_root();
  FakeFs sensitive;
  sensitive.add(root, true);
  sensitive.add(root + "/2024");
  sensitive.add(root + "/README");
  std::vector<std::string> warnings;
  EXPECT_EQ(LocalRules::detect(root, sensitive, warnings), (LocalRules{false, false}));
  EXPECT_TRUE(sensitive.writes.empty());

  std::string root2 = fake_root();
  FakeFs insensitive;
  insensitive.insensitive = true;
  insensitive.add(root2, true);
  insensitive.add(root2 + "/README");
  EXPECT_EQ(LocalRules::detect(root2, insensitive, warnings), (LocalRules{false, true}));
  EXPECT_TRUE(insensitive.writes.empty());
}

TEST(CaseRules, ProbeFileWhenNoEntryTells) {
  for (bool insensitive : {false, true}) {
    std::string root = fake_root();
    FakeFs f;
    f.insensitive = insensitive;
    f.add(root, true);
    f.add(root + "/1.23");
    f.add(root + "/\xC3\xA9t\xC3\xA9");
    f.add(root + "/Unreadable");
    f.lstat_errors[root + "/Unreadable"] = EACCES;
    std::vector<std::string> warnings;
    EXPECT_EQ(LocalRules::detect(root, f, warnings).case_insensitive, insensitive);
    ASSERT_EQ(f.writes.size(), 1u);
    EXPECT_TRUE(f.writes[0].starts_with(root + "/.brimlo-case-probe-"));
    EXPECT_FALSE(f.entries.contains(f.writes[0]));  // removed again
  }
}

TEST(CaseRules, UnwritableRootIsCachedAsInsensitive) {
  std::string root = fake_root();
  FakeFs f;
  f.add(root, true);
  f.write_error = EROFS;
  std::vector<std::string> warnings;
  EXPECT_TRUE(LocalRules::detect(root, f, warnings).case_insensitive);
  // Served from the cache, under another spelling of the same root.
  FakeFs other;
  EXPECT_TRUE(LocalRules::detect(root + "//./", other, warnings).case_insensitive);
  EXPECT_TRUE(other.lists.empty());
}

TEST(CaseRules, MissingRootIsNotCached) {
  std::string root = fake_root();
  FakeFs f;
  std::vector<std::string> warnings;
  EXPECT_EQ(LocalRules::detect(root, f, warnings), (LocalRules{false, true}));
  f.add(root, true);
  f.add(root + "/Readme");
  EXPECT_EQ(LocalRules::detect(root, f, warnings), (LocalRules{false, false}));
}

TEST(CaseRules, WalkWarnsAboutDeeperSubdirectoriesOnly) {
  std::string root = fake_root();
  FakeFs f;
  f.add(root, true);
  f.add(root + "/Top");
  // Directly in the root: never sampled, even though its twin spelling exists.
  f.add(root + "/mnt", true);
  f.add(root + "/mnt/Odd");
  f.alias(root + "/mnt/Odd", root + "/mnt/oDD");
  f.add(root + "/mnt/usb", true);
  // Photo's twin is the same file: another case behaviour two levels down.
  f.add(root + "/mnt/usb/Photo");
  f.alias(root + "/mnt/usb/Photo", root + "/mnt/usb/pHOTO");
  std::vector<std::string> warnings;
  EXPECT_FALSE(LocalRules::detect(root, f, warnings).case_insensitive);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], root + "/mnt/usb is case-insensitive while " + root + " is case-sensitive");
}

TEST(CaseRules, RealDiskHardLinkReadsAsInsensitive) {
  testing::TempDir t;
  t.write("README", "x");
  ASSERT_EQ(::link((t.path() / "README").c_str(), (t.path() / "readme").c_str()), 0);
  EXPECT_EQ(LocalRules::detect(t.path()), (LocalRules{false, true}));

  testing::TempDir s;
  s.write("Readme");
  s.write("rEADME");
  EXPECT_EQ(LocalRules::detect(s.path()), (LocalRules{false, false}));
  // Later changes are not noticed.
  fs::remove(s.path() / "rEADME");
  EXPECT_FALSE(LocalRules::detect(s.path()).case_insensitive);

  testing::TempDir empty;
  EXPECT_FALSE(LocalRules::detect(empty.path()).case_insensitive);
  EXPECT_TRUE(fs::is_empty(empty.path()));  // the probe file is gone
}

TEST(NameProbe, RefusalsAndAcceptance) {
  FakeFs f;
  f.create_errors["/r/a:b"] = EINVAL;
  EXPECT_TRUE(default_probe(f, "/r/a:b"));
  f.create_errors["/r/full"] = ENOSPC;
  EXPECT_FALSE(default_probe(f, "/r/full"));
  f.create_errors["/r/sub"] = EACCES;
  EXPECT_FALSE(default_probe(f, "/r/sub/x"));
  f.create_errors["/r/bad"] = ENOENT;
  EXPECT_TRUE(default_probe(f, "/r/bad/x"));

  testing::TempDir t;
  EXPECT_FALSE(default_probe(t.path(), t.path() / "new/dir/a:b"));
  EXPECT_TRUE(fs::is_directory(t.path() / "new/dir"));
  EXPECT_FALSE(fs::exists(t.path() / "new/dir/a:b"));
  t.write("there");
  EXPECT_FALSE(default_probe(t.path(), t.path() / "there"));
  EXPECT_TRUE(fs::exists(t.path() / "there"));
}

}  // namespace
}  // namespace brimlo::names
