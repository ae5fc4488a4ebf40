// The `folder` command driven through the dispatcher on a real vault, and the
// program's exit code for a folder it does not know.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/cases/folder_parts.h"
#include "cli/commands/root.h"
#include "cli/dispatch.h"
#include "core/engine/engine.h"
#include "core/env/process.h"
#include "core/json.h"
#include "tests/support/engine_home.h"
#include "tests/support/fake_console.h"
#include "tests/support/scoped_env.h"

namespace brimlo::cli {
namespace {

using testing::EngineHome;
using testing::ScopedEnv;
namespace fs = std::filesystem;

struct Ran {
  Result<Ended> ended;
  std::string out;
  std::string err;
};

class FolderCommand : public ::testing::Test {
 protected:
  EngineHome h;
  testing::ScopedFakeConsole console;
  ScopedEnv pass{"BRIMLO_PASSPHRASE", std::string(EngineHome::kPassphrase).c_str()};
  ScopedEnv no_words{"BRIMLO_RECOVERY_WORDS", nullptr};

  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", h.home().string()});
    auto parsed = parse_command_line(args);
    if (!std::holds_alternative<Cli>(parsed)) {
      ADD_FAILURE() << "not parsed: " << fmt::format("{}", fmt::join(args, " "));
      return {Error("not parsed"), "", ""};
    }
    console.fake.err_text.clear();
    ::testing::internal::CaptureStdout();
    Result<Ended> ended = cli::run(std::get<Cli>(parsed));
    std::string out = ::testing::internal::GetCapturedStdout();
    return {std::move(ended), std::move(out), console.fake.err_text};
  }

  // Adds a storage and "Photos" at dir()/photos; the folder's id.
  std::string add_photos() {
    {
      Engine e = h.open();
      h.add_storage(e, "disk");
    }
    Ran r = run({"folder", "add", "Photos", (h.dir() / "photos").string()});
    EXPECT_TRUE(r.ended.ok()) << r.ended.error().full();
    EXPECT_TRUE(r.out.starts_with("folder Photos (") && r.out.ends_with(") created\n")) << r.out;
    Ran listed = run({"--json", "folder", "list"});
    auto rows = json::parse(listed.out);
    EXPECT_TRUE(rows.ok() && rows->is_array() && rows->size() == 1) << listed.out;
    return rows.ok() && rows->size() == 1 ? (*rows)[0]["id"].get<std::string>() : std::string();
  }
};

TEST_F(FolderCommand, AddThenListAsTextAndJson) {
  const std::string id = add_photos();
  ASSERT_EQ(id.size(), 32u);
  const std::string dir = fs::canonical(h.dir() / "photos").string();

  Ran text = run({"folder", "list"});
  ASSERT_TRUE(text.ended.ok()) << text.ended.error().full();
  EXPECT_EQ(text.out, fmt::format("{} \"Photos\" {}\n", id, dir));

  Ran as_json = run({"--json", "folder", "list"});
  ASSERT_TRUE(as_json.ended.ok());
  EXPECT_EQ(as_json.out,
            fmt::format("[\n  {{\n    \"id\": \"{}\",\n    \"name\": \"Photos\",\n    \"path\": \"{}\"\n  }}\n]\n", id,
                        dir));

  // An empty folder lists as one empty line, or as [] with --json.
  Ran files = run({"folder", "files", "Photos"});
  ASSERT_TRUE(files.ended.ok()) << files.ended.error().full();
  EXPECT_EQ(files.out, "\n");
  EXPECT_EQ(run({"--json", "folder", "files", "Photos"}).out, "[]\n");

  // One argument is a path on disk; two are the folder and the path as given.
  Engine e = h.open();
  auto found = cases::folder_parts::folder_and_path(e, (h.dir() / "photos" / "sub" / "a.txt").string(), std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().full();
  EXPECT_EQ(*found, std::make_pair(id, std::string("sub/a.txt")));
  auto given = cases::folder_parts::folder_and_path(e, "Photos", std::string("x/../y"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(*given, std::make_pair(std::string("Photos"), std::string("x/../y")));
  auto outside = cases::folder_parts::folder_and_path(e, h.dir().string(), std::nullopt);
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.error().message().find("is not in a Brimlo folder on this device"), std::string::npos)
      << outside.error().full();
}

TEST_F(FolderCommand, DetachThenAttachElsewhere) {
  const std::string id = add_photos();
  Ran detached = run({"folder", "detach", "Photos"});
  ASSERT_TRUE(detached.ended.ok()) << detached.ended.error().full();
  EXPECT_EQ(detached.out, "Photos is no longer synced on this device; its files stay where they are\n");
  EXPECT_EQ(run({"folder", "list"}).out, fmt::format("{} \"Photos\" (not attached)\n", id));

  const std::string there = (h.dir() / "elsewhere").string();
  Ran attached = run({"folder", "attach", id.substr(0, 8), there, "--mode", "normal"});
  ASSERT_TRUE(attached.ended.ok()) << attached.ended.error().full();
  EXPECT_EQ(attached.out, fmt::format("folder {} attached at {}\n", id.substr(0, 8), there));
  EXPECT_EQ(run({"folder", "list"}).out, fmt::format("{} \"Photos\" {}\n", id, fs::canonical(there).string()));
}

TEST_F(FolderCommand, RefusalsAndUnavailableSubCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"folder", "files", "Nope"}, "unknown folder Nope"},
      {{"folder", "remove", "Nope"},
       "this removes the folder from the vault on every device (files on devices stay); run again with --yes"},
      {{"folder", "set", "Nope", "--min-free", "lots"}, ""},  // the value's own refusal
      {{"folder", "fetch", "Nope"}, "`folder fetch` is not available in this build yet"},
      {{"folder", "members", "Nope"}, "`folder members` is not available in this build yet"},
      {{"folder", "override", "Nope"}, "`folder override` is not available in this build yet"},
      {{"folder", "mode", "Nope", "sideways"}, "unknown folder mode sideways: use normal, send-only or receive-only"},
      {{"folder", "attach", "Nope", "/tmp/x", "--mode", "send-only"},
       "`folder attach` is not available in this build yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    Ran r = run(c.args);
    ASSERT_FALSE(r.ended.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(r.ended.error().message(), c.error);
    }
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(FolderCommand, SetChangesOnlyTheSettingsGivenAndKeepsThem) {
  add_photos();
  Ran set = run({"folder", "set", "Photos", "--min-free", "10GB", "--xattrs", "off"});
  ASSERT_TRUE(set.ended.ok()) << set.ended.error().full();
  EXPECT_EQ(set.out, "Photos: 10.0 GB kept free on its disk here\npermissions on\nsymlinks on\nxattrs off\nownership off\n");

  Ran shown = run({"--json", "folder", "set", "Photos"});
  ASSERT_TRUE(shown.ended.ok());
  EXPECT_EQ(shown.out, "{\n  \"permissions\": true,\n  \"symlinks\": true,\n  \"xattrs\": false,\n  \"ownership\": false\n}\n");
}

TEST_F(FolderCommand, SafetyViewAndDeletionGuardInProcess) {
  add_photos();
  Ran view = run({"folder", "pending", "Photos"});
  ASSERT_TRUE(view.ended.ok()) << view.ended.error().full();
  EXPECT_EQ(view.out,
            "Photos: mode normal; deletions are held when more than 50 % and more than 100 files, or more than 1000 "
            "files\n");

  // --percent alone keeps the other numbers and turns the guard on.
  Ran guard = run({"folder", "deletion-guard", "Photos", "--percent", "20"});
  ASSERT_TRUE(guard.ended.ok()) << guard.ended.error().full();
  EXPECT_EQ(guard.out,
            "Photos: deletions are held when more than 20 % and more than 100 files, or more than 1000 files\n");

  Ran off = run({"--json", "folder", "deletion-guard", "Photos", "--off"});
  ASSERT_TRUE(off.ended.ok()) << off.ended.error().full();
  auto answer = json::parse(off.out);
  ASSERT_TRUE(answer.ok()) << off.out;
  EXPECT_EQ((*answer)["deletion_guard"]["enabled"], false);
  EXPECT_EQ((*answer)["deletion_guard"]["percent"], 20);
  EXPECT_EQ((*answer)["text"], "off");
}

TEST_F(FolderCommand, AddRefusesWordsThatAreNoRecoveryKey) {
  ScopedEnv words{"BRIMLO_RECOVERY_WORDS", "these are not recovery words"};
  Ran r = run({"folder", "add", "Photos", (h.dir() / "photos").string()});
  ASSERT_FALSE(r.ended.ok());
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(h.dir() / "photos"));
}

TEST(FolderProgram, UnknownFolderEndsWithCodeOne) {
  EngineHome h;
  env::Command cmd;
  cmd.program = BRIMLO_BINARY;
  cmd.args = {"--home", h.home().string(), "folder", "files", "Nope"};
  cmd.set_env = {{"BRIMLO_PASSPHRASE", std::string(EngineHome::kPassphrase)}, {"BRIMLO_NO_INSTALL", "1"}};
  auto out = env::run(cmd);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->out, "");
  EXPECT_NE(out->err.find("error: brimlo: unknown folder Nope\n"), std::string::npos) << out->err;
}

}  // namespace
}  // namespace brimlo::cli
