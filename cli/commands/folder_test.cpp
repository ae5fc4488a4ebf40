#include <gtest/gtest.h>

#include "tests/support/command_lines.h"

namespace brimlo::cli {
namespace {

using testing::refusal;

template <typename V>
const V& folder(const Cli& c) {
  return testing::sub_of<V, Cmd::Folder>(c);
}

TEST(CliFolder, AcceptedLinesGiveTheirRecords) {
  using F = FolderCmd;
  testing::expect_records({
      {{"folder", "detach", "--", "-old"}, [](const Cli& c) { EXPECT_EQ(folder<F::Detach>(c).name, "-old"); }},
      {{"folder", "remove", "F"},
       [](const Cli& c) {
         const auto& r = folder<F::Remove>(c);
         EXPECT_FALSE(r.device);
         EXPECT_FALSE(r.purge || r.yes);
       }},
      {{"folder", "remove", "F", "--purge", "--yes"}, [](const Cli& c) { EXPECT_TRUE(folder<F::Remove>(c).purge); }},
      {{"folder", "remove", "F", "D", "--yes"}, [](const Cli& c) { EXPECT_EQ(folder<F::Remove>(c).device, "D"); }},
      {{"folder", "request", "F"}, [](const Cli& c) { EXPECT_EQ(folder<F::Request>(c).role, "editor"); }},
      {{"folder", "request", "F", "--role", "admin"}, [](const Cli& c) { EXPECT_EQ(folder<F::Request>(c).role, "admin"); }},
      {{"folder", "requests"}, [](const Cli& c) { EXPECT_FALSE(folder<F::Requests>(c).folder); }},
      {{"folder", "approve", "F", "D"},
       [](const Cli& c) {
         EXPECT_FALSE(folder<F::Approve>(c).role);
         EXPECT_FALSE(folder<F::Approve>(c).yes);
       }},
      {{"folder", "approve", "F", "D", "--role", "viewer", "--yes"},
       [](const Cli& c) {
         EXPECT_EQ(folder<F::Approve>(c).role, "viewer");
         EXPECT_TRUE(folder<F::Approve>(c).yes);
       }},
      {{"folder", "deny", "F", "D"}, [](const Cli& c) { EXPECT_EQ(folder<F::Deny>(c).device, "D"); }},
      {{"folder", "members", "F"}, [](const Cli& c) { EXPECT_EQ(folder<F::Members>(c).folder, "F"); }},
      {{"folder", "role", "F", "D", "owner"}, [](const Cli& c) { EXPECT_EQ(folder<F::Role>(c).role, "owner"); }},
      {{"folder", "resolve-epoch", "--keep", "D", "F", "4294967295"},
       [](const Cli& c) {
         const auto& r = folder<F::ResolveEpoch>(c);
         EXPECT_EQ(r.folder, "F");
         EXPECT_EQ(r.epoch, 4294967295u);
         EXPECT_EQ(r.keep, "D");
       }},
      {{"folder", "create-f3", "Team"}, [](const Cli& c) { EXPECT_EQ(folder<F::CreateF3>(c).name, "Team"); }},
      {{"folder", "add", "Photos", "pics"},
       [](const Cli& c) {
         const auto& a = folder<F::Add>(c);
         EXPECT_EQ(a.name, "Photos");
         EXPECT_EQ(a.path, Path("pics"));
         EXPECT_FALSE(a.recovery_file);
       }},
      {{"folder", "add", "Photos", "pics", "--recovery-file", "words.txt"},
       [](const Cli& c) { EXPECT_EQ(folder<F::Add>(c).recovery_file, Path("words.txt")); }},
      {{"folder", "attach", "Photos", "pics"},
       [](const Cli& c) {
         EXPECT_FALSE(folder<F::Attach>(c).selective);
         EXPECT_FALSE(folder<F::Attach>(c).mode);
       }},
      {{"folder", "attach", "--selective", "Photos", "pics", "--mode", "mirror"},
       [](const Cli& c) {
         EXPECT_TRUE(folder<F::Attach>(c).selective);
         EXPECT_EQ(folder<F::Attach>(c).mode, "mirror");
       }},
      {{"folder", "selective", "Photos", "true"}, [](const Cli& c) { EXPECT_TRUE(folder<F::Selective>(c).on); }},
      {{"folder", "selective", "Photos", "false"}, [](const Cli& c) { EXPECT_FALSE(folder<F::Selective>(c).on); }},
      {{"folder", "fetch", "Photos", "docs/a.pdf"},
       [](const Cli& c) {
         const auto& f = folder<F::Fetch>(c);
         EXPECT_EQ(f.path, "docs/a.pdf");
         EXPECT_EQ(f.from_disks, FromDisks::Ask);
       }},
      {{"folder", "fetch", "/Users/me/Photos/docs/a.pdf", "--from-disks", "always"},
       [](const Cli& c) {
         const auto& f = folder<F::Fetch>(c);
         EXPECT_EQ(f.folder, "/Users/me/Photos/docs/a.pdf");
         EXPECT_FALSE(f.path);
         EXPECT_EQ(f.from_disks, FromDisks::Always);
       }},
      {{"folder", "fetch", "P", "--from-disks=never"}, [](const Cli& c) { EXPECT_EQ(folder<F::Fetch>(c).from_disks, FromDisks::Never); }},
      {{"folder", "free", "/Users/me/a.pdf"}, [](const Cli& c) { EXPECT_FALSE(folder<F::Free>(c).path); }},
      {{"folder", "files", ""}, [](const Cli& c) { EXPECT_EQ(folder<F::Files>(c).folder, ""); }},
      {{"folder", "ignore", "Photos"},
       [](const Cli& c) {
         const auto& i = folder<F::Ignore>(c);
         EXPECT_FALSE(i.list || i.local);
         EXPECT_TRUE(i.add.empty() && i.remove.empty());
       }},
      {{"folder", "ignore", "Photos", "--add", "*.tmp", "--add", "build/", "--remove", "cache/", "--local", "--add",
        "*.tmp"},
       [](const Cli& c) {
         const auto& i = folder<F::Ignore>(c);
         EXPECT_EQ(i.add, (std::vector<Text>{"*.tmp", "build/", "*.tmp"}));
         EXPECT_EQ(i.remove, (std::vector<Text>{"cache/"}));
         EXPECT_TRUE(i.local);
       }},
      {{"folder", "ignore", "Photos", "--add", "--local", "--remove", "-x"},
       [](const Cli& c) {
         const auto& i = folder<F::Ignore>(c);
         EXPECT_EQ(i.add, (std::vector<Text>{"--local"}));
         EXPECT_EQ(i.remove, (std::vector<Text>{"-x"}));
         EXPECT_FALSE(i.local);
       }},
      {{"folder", "check-ignore", "Photos", "build/"}, [](const Cli& c) { EXPECT_EQ(folder<F::CheckIgnore>(c).path, "build/"); }},
      {{"folder", "set", "Photos"},
       [](const Cli& c) {
         const auto& s = folder<F::Set>(c);
         EXPECT_FALSE(s.min_free || s.permissions || s.symlinks || s.xattrs || s.ownership);
       }},
      {{"folder", "set", "Photos", "--permissions", "off", "--symlinks", "ON", "--xattrs", "Yes", "--ownership", "1",
        "--min-free", "nonsense"},
       [](const Cli& c) {
         const auto& s = folder<F::Set>(c);
         EXPECT_EQ(s.permissions, false);
         EXPECT_EQ(s.symlinks, true);
         EXPECT_EQ(s.xattrs, true);
         EXPECT_EQ(s.ownership, true);
         EXPECT_EQ(s.min_free, "nonsense");
       }},
      {{"folder", "set", "Photos", "--permissions", "N", "--ownership=t"},
       [](const Cli& c) {
         EXPECT_EQ(folder<F::Set>(c).permissions, false);
         EXPECT_EQ(folder<F::Set>(c).ownership, true);
       }},
      {{"folder", "placement", "Photos"},
       [](const Cli& c) {
         const auto& p = folder<F::Placement>(c);
         EXPECT_TRUE(p.storage.empty() && p.place.empty());
         EXPECT_FALSE(p.every);
       }},
      {{"folder", "placement", "Photos", "--storage", "nas", "--place", "home", "--place", "cloud"},
       [](const Cli& c) {
         EXPECT_EQ(folder<F::Placement>(c).storage, (std::vector<Text>{"nas"}));
         EXPECT_EQ(folder<F::Placement>(c).place, (std::vector<Text>{"home", "cloud"}));
       }},
      {{"folder", "placement", "Photos", "--every"}, [](const Cli& c) { EXPECT_TRUE(folder<F::Placement>(c).every); }},
      {{"folder", "list", "--json"}, [](const Cli& c) { (void)folder<F::List>(c); }},
      {{"folder", "repair-marker", "F"}, [](const Cli& c) { EXPECT_EQ(folder<F::RepairMarker>(c).name, "F"); }},
      {{"folder", "confirm-deletions", "F", "--discard"}, [](const Cli& c) { EXPECT_TRUE(folder<F::ConfirmDeletions>(c).discard); }},
      {{"folder", "mode", "F"}, [](const Cli& c) { EXPECT_FALSE(folder<F::Mode>(c).mode); }},
      {{"folder", "mode", "F", "sideways"}, [](const Cli& c) { EXPECT_EQ(folder<F::Mode>(c).mode, "sideways"); }},
      {{"folder", "override", "F"}, [](const Cli& c) { EXPECT_EQ(folder<F::Override>(c).name, "F"); }},
      {{"folder", "revert", "F"}, [](const Cli& c) { EXPECT_EQ(folder<F::Revert>(c).name, "F"); }},
      {{"folder", "pending", "--", "-old"}, [](const Cli& c) { EXPECT_EQ(folder<F::Pending>(c).name, "-old"); }},
      {{"folder", "deletion-guard", "F"},
       [](const Cli& c) {
         const auto& g = folder<F::DeletionGuard>(c);
         EXPECT_FALSE(g.percent || g.min_files || g.max_files);
         EXPECT_FALSE(g.off || g.default_);
       }},
      {{"folder", "deletion-guard", "F", "--percent", "150", "--min-files", "18446744073709551615", "--max-files", "0"},
       [](const Cli& c) {
         const auto& g = folder<F::DeletionGuard>(c);
         EXPECT_EQ(g.percent, 150u);
         EXPECT_EQ(g.min_files, 18446744073709551615u);
         EXPECT_EQ(g.max_files, 0u);
       }},
      {{"folder", "deletion-guard", "--off", "F"}, [](const Cli& c) { EXPECT_TRUE(folder<F::DeletionGuard>(c).off); }},
      {{"folder", "deletion-guard", "F", "--default"}, [](const Cli& c) { EXPECT_TRUE(folder<F::DeletionGuard>(c).default_); }},
  });
}

TEST(CliFolder, RefusedLinesGiveTheirTexts) {
  const std::string missing = "the following required arguments were not provided:";
  const std::string bool_word = "value was not a boolean";
  const std::string guard = "brimlo folder deletion-guard [OPTIONS] <NAME>";
  const std::string set = "brimlo folder set [OPTIONS] <FOLDER>";
  const std::string placement = "brimlo folder placement [OPTIONS] <FOLDER>";
  const std::string epoch = "brimlo folder resolve-epoch [OPTIONS] --keep <KEEP> <FOLDER> <EPOCH>";
  const std::string fetch = "brimlo folder fetch [OPTIONS] <FOLDER> [PATH]";
  testing::expect_refusals({
      {{"folder", "remove"}, refusal(missing + "\n  <NAME>", "brimlo folder remove [OPTIONS] <NAME> [DEVICE]")},
      {{"folder", "remove", "F", "D", "--purge"},
       refusal("the argument '--purge' cannot be used with '<DEVICE>'", "brimlo folder remove [OPTIONS] <NAME> [DEVICE]")},
      {{"folder", "members"}, refusal(missing + "\n  <FOLDER>", "brimlo folder members [OPTIONS] <FOLDER>")},
      {{"folder", "role", "F", "D", "--role", "owner"},
       refusal("unexpected argument '--role' found", "brimlo folder role [OPTIONS] <FOLDER> <DEVICE> <ROLE>")},
      {{"folder", "resolve-epoch", "F", "3"}, refusal(missing + "\n  --keep <KEEP>", epoch)},
      {{"folder", "resolve-epoch", "F", "4294967296", "--keep", "D"},
       refusal("invalid value '4294967296' for '<EPOCH>': 4294967296 is not in 0..=4294967295", epoch)},
      {{"folder", "resolve-epoch", "F", "-1", "--keep", "D"}, refusal("unexpected argument '-1' found", epoch)},
      {{"folder", "add", "Photos"}, refusal(missing + "\n  <PATH>", "brimlo folder add [OPTIONS] <NAME> <PATH>")},
      {{"folder", "add", "Photos", ""},
       refusal("a value is required for '<PATH>' but none was supplied", "brimlo folder add [OPTIONS] <NAME> <PATH>")},
      {{"folder", "selective", "Photos", "True"},
       refusal("invalid value 'True' for '<ON>'\n  [possible values: true, false]",
               "brimlo folder selective [OPTIONS] <NAME_OR_ID> <ON>")},
      {{"folder", "fetch", "P", "--from-disks", "Ask"},
       refusal("invalid value 'Ask' for '--from-disks <FROM_DISKS>'\n  [possible values: ask, always, never]", fetch)},
      {{"folder", "fetch", "P", "--from-disks"},
       refusal("a value is required for '--from-disks <FROM_DISKS>' but none was supplied", fetch)},
      {{"folder", "files", "Photos", "docs"},
       refusal("unexpected argument 'docs' found", "brimlo folder files [OPTIONS] <FOLDER>")},
      {{"folder", "ignore", "Photos", "--add"},
       refusal("a value is required for '--add <ADD>' but none was supplied", "brimlo folder ignore [OPTIONS] <FOLDER>")},
      {{"folder", "ignore", "Photos", "--list", "--list"},
       refusal("the argument '--list' cannot be used multiple times", "brimlo folder ignore [OPTIONS] <FOLDER>")},
      {{"folder", "check-ignore", "Photos"},
       refusal(missing + "\n  <PATH>", "brimlo folder check-ignore [OPTIONS] <FOLDER> <PATH>")},
      {{"folder", "set", "Photos", "--ownership", "enable"},
       refusal("invalid value 'enable' for '--ownership <on|off>': " + bool_word, set)},
      {{"folder", "set", "Photos", "--ownership", " on"},
       refusal("invalid value ' on' for '--ownership <on|off>': " + bool_word, set)},
      {{"folder", "set", "Photos", "--xattrs="}, refusal("invalid value '' for '--xattrs <on|off>': " + bool_word, set)},
      {{"folder", "set", "Photos", "--min-free", "5%", "--min-free", "10GB"},
       refusal("the argument '--min-free <MIN_FREE>' cannot be used multiple times", set)},
      {{"folder", "placement", "Photos", "--every", "--storage", "nas"},
       refusal("the argument '--storage <STORAGE>' cannot be used with '--every'", placement)},
      {{"folder", "placement", "Photos", "--place", "home", "--every"},
       refusal("the argument '--every' cannot be used with '--place <PLACE>'", placement)},
      {{"folder", "list", "Photos"}, refusal("unexpected argument 'Photos' found", "brimlo folder list [OPTIONS]")},
      {{"folder", "mode", "F", "normal", "extra"},
       refusal("unexpected argument 'extra' found", "brimlo folder mode [OPTIONS] <NAME> [MODE]")},
      {{"folder", "confirm-deletions", "F", "--discard", "--discard"},
       refusal("the argument '--discard' cannot be used multiple times",
               "brimlo folder confirm-deletions [OPTIONS] <NAME>")},
      {{"folder", "deletion-guard", "F", "--percent", "12.5"},
       refusal("invalid value '12.5' for '--percent <PERCENT>': invalid digit found in string", guard)},
      {{"folder", "deletion-guard", "F", "--percent", "-1"},
       refusal("a value is required for '--percent <PERCENT>' but none was supplied", guard)},
      {{"folder", "deletion-guard", "F", "--off", "--default"},
       refusal("the argument '--default' cannot be used with '--off'", guard)},
      {{"folder", "deletion-guard", "F", "--default", "--off"},
       refusal("the argument '--off' cannot be used with '--default'", guard)},
      {{"folder", "deletion-guard", "F", "--max-files", "5", "--default"},
       refusal("the argument '--default' cannot be used with '--max-files <MAX_FILES>'", guard)},
      {{"folder", "deletion-guard", "F", "--off=yes"},
       refusal("unexpected value 'yes' for '--off' found; no more were expected", guard)},
      {{"folder", "revert", "F", "G"}, refusal("unexpected argument 'G' found", "brimlo folder revert [OPTIONS] <NAME>")},
  });
}

TEST(CliFolder, HelpShowsTheListingLongAboutsAndDescribedValues) {
  auto group = testing::stopped({"folder", "--help"}).out;
  EXPECT_TRUE(group.starts_with("Manage folders\n"));
  EXPECT_EQ(group.find("create-f3"), std::string::npos);
  EXPECT_NE(group.find("\n  list\n"), std::string::npos);
  size_t at = 0;
  for (const char* name : {"detach", "remove", "request", "requests", "approve", "deny", "members", "role",
                           "resolve-epoch", "add", "attach", "selective", "fetch", "free", "files", "ignore",
                           "check-ignore", "set", "placement", "list", "repair-marker", "confirm-deletions", "mode",
                           "override", "revert", "pending", "deletion-guard", "help"}) {
    size_t found = group.find(std::string("\n  ") + name, at);
    EXPECT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_TRUE(testing::stopped({"folder", "create-f3", "--help"}).out.starts_with("Storage format 3: make a folder"));

  // The two sub-commands with a long about: the short help shows the summary only.
  for (const auto& [name, bytes] : {std::pair<const char*, size_t>{"remove", 344}, {"add", 369}}) {
    auto brief = testing::stopped({"folder", name, "-h"}).out;
    auto full = testing::stopped({"folder", name, "--help"}).out;
    std::string long_about = full.substr(0, full.find("\n\nUsage:"));
    EXPECT_EQ(long_about.size(), bytes) << name;
    EXPECT_TRUE(long_about.starts_with(brief.substr(0, brief.find("\n\n")) + ".\n\n")) << name;
    EXPECT_NE(brief.find("Print help (see more with '--help')"), std::string::npos);
    EXPECT_NE(full.find("Print help (see a summary with '-h')"), std::string::npos);
  }

  auto fetch_short = testing::stopped({"folder", "fetch", "-h"}).out;
  EXPECT_NE(fetch_short.find("or never [default: ask] [possible values: ask, always, never]"), std::string::npos);
  auto fetch_long = testing::stopped({"folder", "fetch", "--help"}).out;
  EXPECT_NE(fetch_long.find("- always: Use the disks whenever they hold blocks, without asking first"), std::string::npos);
  auto set = testing::stopped({"folder", "set", "-h"}).out;
  EXPECT_NE(set.find("--permissions <on|off>  [possible values: true, false]"), std::string::npos);
}

}  // namespace
}  // namespace brimlo::cli
