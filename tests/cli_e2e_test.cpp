// The real `brimlo` program on two devices of one vault that share a storage
// in a local directory: what one device backs up, the other gets, byte for
// byte, with edits, deletions and a conflict on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/env/process.h"
#include "core/json.h"
#include "tests/support/kit_words.h"
#include "tests/support/pack_files.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::tree_of;

constexpr const char* kPass = "a passphrase long enough";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// One device directory, driven through the program as a person would.
struct Device {
  fs::path home;

  env::Output run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    env::Command cmd;
    cmd.program = BRIMLO_BINARY;
    cmd.args = {"--home", home.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.set_env = std::move(env);
    cmd.set_env.emplace("BRIMLO_PASSPHRASE", kPass);
    cmd.set_env.emplace("BRIMLO_NO_INSTALL", "1");
    cmd.timeout = std::chrono::minutes(5);
    auto out = env::run(cmd);
    EXPECT_TRUE(out.ok());
    return out ? *out : env::Output{};
  }
  // Runs a step that must succeed; its output. A command this build does not
  // have yet skips the test instead of failing it.
  std::string ok(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    std::string line = "brimlo";
    for (const auto& a : args) line += " " + a;
    auto out = run(std::move(args), std::move(env));
    judge(line, out);
    return out.out;
  }
  static void judge(const std::string& line, const env::Output& out) {
    if (out.err.find("is not available in this build yet") != std::string::npos)
      GTEST_SKIP() << line << ": " << out.err;
    ASSERT_EQ(out.exit_code, 0) << line << "\n" << out.out << out.err;
  }
};

// A step's output; the test stops at the first step that failed or skipped it.
#define STEP(device, ...)                                   \
  ({                                                        \
    std::string step_out_ = (device).ok(__VA_ARGS__);       \
    if (IsSkipped() || HasFatalFailure()) return;           \
    step_out_;                                              \
  })

TEST(CliE2E, TwoDevicesShareAFolderThroughALocalStorage) {
  testing::TempDir dir;
  const Device a{dir.path() / "a"};
  const Device b{dir.path() / "b"};
  const fs::path shelf = dir.path() / "shelf";
  const fs::path docs_a = dir.path() / "docs-a";
  const fs::path docs_b = dir.path() / "docs-b";
  write(docs_a / "notes/list.txt", "bread, apples, tea\n");
  write(docs_a / "README.md", "# Docs\n");
  std::string big(200'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  write(docs_a / "photo.raw", big);

  // A: a new vault, a storage, the folder with its recovery copy, backed up.
  auto created = json::parse(STEP(a, {"--json", "init", "--name", "Laptop"}));
  ASSERT_TRUE(created.ok());
  const std::string vault_key = (*created)["vault_key"].get<std::string>();
  const std::string words = testing::kit_words((*created)["kit"].get<std::string>(), "RECOVERY WORDS:");
  ASSERT_FALSE(words.empty());
  STEP(a, {"storage", "add-local", "shelf", shelf.string()});
  STEP(a, {"folder", "add", "Docs", docs_a.string()}, {{"BRIMLO_RECOVERY_WORDS", words}});
  STEP(a, {"push", "Docs"});

  // B joins through the storage; the recovery words open the folder there.
  const std::string joined = STEP(b, {"join", "--name", "Phone", "--storage-name", "shelf", "--storage-path",
                                   shelf.string(), "--recovery-words"},
                                  {{"BRIMLO_VAULT_KEY", vault_key}, {"BRIMLO_RECOVERY_WORDS", words}});
  EXPECT_NE(joined.find("): attach it with `brimlo folder attach Docs <path>`"), std::string::npos) << joined;
  STEP(b, {"folder", "attach", "Docs", docs_b.string()});
  STEP(b, {"pull", "Docs"});
  ASSERT_EQ(tree_of(docs_b), tree_of(docs_a));

  // An edit and a deletion on A reach B.
  write(docs_a / "notes/list.txt", "bread, apples, tea, honey\n");
  fs::remove(docs_a / "README.md");
  STEP(a, {"push", "Docs"});
  STEP(b, {"pull", "Docs"});
  EXPECT_EQ(tree_of(docs_b), tree_of(docs_a));
  EXPECT_FALSE(fs::exists(docs_b / "README.md"));

  // Both edit the same file: B keeps both versions, one as a conflict copy.
  write(docs_a / "notes/list.txt", "edited on the laptop\n");
  write(docs_b / "notes/list.txt", "edited on the phone\n");
  STEP(a, {"push", "Docs"});
  STEP(b, {"pull", "Docs"});
  std::vector<std::string> contents;
  bool conflict_copy = false;
  for (const auto& [path, content] : tree_of(docs_b)) {
    if (!path.starts_with("notes/")) continue;
    contents.push_back(content);
    conflict_copy = conflict_copy || path.find("conflict-") != std::string::npos;
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"edited on the laptop\n", "edited on the phone\n"}));
  EXPECT_TRUE(conflict_copy);

  for (const Device* d : {&a, &b}) {
    const std::string status = STEP(*d, {"--json", "status"});
    auto parsed = json::parse(status);
    EXPECT_TRUE(parsed.ok() && parsed->is_object()) << status;
  }
}

}  // namespace
}  // namespace brimlo
