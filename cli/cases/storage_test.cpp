// The `storage` commands on a real vault, through the dispatcher as the
// program runs them; two runs of the program itself for its exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "core/env/process.h"
#include "core/json.h"
#include "tests/support/command_lines.h"
#include "tests/support/engine_home.h"
#include "tests/support/fake_console.h"
#include "tests/support/scoped_env.h"

namespace brimlo::cli {
namespace {

using testing::EngineHome;

const std::string kPass(EngineHome::kPassphrase);

struct Ran {
  std::string out;
  std::optional<std::string> error;  // the whole chain
};

class StorageCommands : public ::testing::Test {
 protected:
  EngineHome home;
  testing::ScopedEnv pass{"BRIMLO_PASSPHRASE", kPass.c_str()};
  testing::ScopedFakeConsole console;  // standard input is no terminal; warnings land here

  std::string dir(const std::string& name) const {
    std::filesystem::create_directories(home.dir() / name);
    return (home.dir() / name).string();
  }

  Ran storage(std::vector<std::string> args, bool json = false) {
    std::vector<std::string> argv = {"--home", home.home().string()};
    if (json) argv.push_back("--json");
    argv.push_back("storage");
    argv.insert(argv.end(), args.begin(), args.end());
    const Cli cli = testing::accepted(argv);
    ::testing::internal::CaptureStdout();
    auto r = run(cli);
    Ran ran{::testing::internal::GetCapturedStdout(), std::nullopt};
    if (!r.ok()) ran.error = r.error().full();
    return ran;
  }
};

TEST_F(StorageCommands, AddLocalThenList) {
  const std::string nas = dir("nas");
  Ran added = storage({"add-local", "nas", nas});
  ASSERT_FALSE(added.error) << *added.error;
  EXPECT_EQ(added.out, "storage nas added\n");

  Ran text = storage({"list"});
  ASSERT_FALSE(text.error) << *text.error;
  EXPECT_EQ(text.out, "nas (keeps 5 % free) | 0 B stored | no price set\n");

  Ran listed = storage({"list"}, true);
  ASSERT_FALSE(listed.error) << *listed.error;
  ASSERT_EQ(listed.out.back(), '\n');
  auto rows = json::parse(listed.out);
  ASSERT_TRUE(rows.ok()) << listed.out;
  ASSERT_EQ(rows->size(), 1u);
  const json::Value& row = (*rows)[0];
  EXPECT_EQ(row["kind"], "local-dir");
  EXPECT_EQ(row["name"], "nas");
  EXPECT_EQ(row["path"], nas);
  EXPECT_EQ(row["bytes"], 0);
  EXPECT_TRUE(row["price"].is_null());
  EXPECT_TRUE(row["monthly_cost"].is_null());
  EXPECT_EQ(row["quota"]["storage"], "nas");
  EXPECT_EQ(listed.out.substr(0, 8), "[\n  {\n  ") << "indented";

  Ran twice = storage({"add-local", "nas", dir("other")});
  ASSERT_TRUE(twice.error);
  EXPECT_EQ(*twice.error, "a storage named nas already exists");
  EXPECT_EQ(twice.out, "");

  Ran pool = storage({"add-pool", "shelf", "--copies", "0"});
  ASSERT_FALSE(pool.error) << *pool.error;
  EXPECT_EQ(pool.out,
            "disk pool shelf added; attach a disk with: brimlo disk add <mount-path> --pool shelf --label <label>\n");
  text = storage({"list"});
  EXPECT_EQ(text.out,
            "nas (keeps 5 % free) | 0 B stored | no price set\n"
            "shelf (pool of 0 disks) | 0 B stored | no price set\n");
}

TEST_F(StorageCommands, SetKeepsFreeSpace) {
  ASSERT_FALSE(storage({"add-local", "nas", dir("nas")}).error);
  const struct {
    std::string value;
    std::string out;
  } cases[] = {
      {"10GB", "nas: 10.0 GB kept free on its disk\n"},
      {" Default ", "nas: 5 % (the default) kept free on its disk\n"},
      {"2%", "nas: 2 % kept free on its disk\n"},
  };
  for (const auto& c : cases) {
    Ran set = storage({"set", "nas", "--min-free", c.value});
    ASSERT_FALSE(set.error) << c.value << ": " << *set.error;
    EXPECT_EQ(set.out, c.out);
  }
  EXPECT_EQ(storage({"list"}).out, "nas (keeps 2 % free) | 0 B stored | no price set\n");

  Ran missing = storage({"set", "nope", "--min-free", "5%"});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(*missing.error, "no storage named nope");
  Ran pool = storage({"add-pool", "shelf"});
  ASSERT_FALSE(pool.error) << *pool.error;
  Ran pool_set = storage({"set", "shelf", "--min-free", "5%"});
  ASSERT_TRUE(pool_set.error);
  EXPECT_EQ(*pool_set.error,
            "shelf is a disk pool: it keeps its own reserve on every disk (set when the pool is added)");

  // A value that cannot be read fails before the vault is opened.
  testing::ScopedEnv no_pass("BRIMLO_PASSPHRASE", nullptr);
  Ran bad = storage({"set", "nas", "--min-free", "lots"});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(*bad.error, MinFree::parse("lots").error().full());
  EXPECT_EQ(bad.out, "");
}

TEST_F(StorageCommands, TransferrerDestinations) {
  Ran refused = storage({"add-local", "usb", dir("usb"), "--carrier", "--carrier-for", "Nobody"});
  EXPECT_EQ(refused.out, "storage usb added\n");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(*refused.error, "no device named Nobody in this vault");
  EXPECT_EQ(storage({"list"}).out, "usb (transferrer) (keeps 5 % free) | 0 B stored | no price set\n")
      << "the storage stays added";

  Ran any = storage({"carrier-for", "usb"});
  ASSERT_FALSE(any.error) << *any.error;
  EXPECT_EQ(any.out, "transferrer usb carries what any device lacks\n");

  ASSERT_FALSE(storage({"add-local", "nas", dir("nas")}).error);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refusals[] = {
      {{"carrier-for", "nope"}, "unknown storage nope"},
      {{"carrier-for", "nas", "x"}, "nas is not a transferrer"},
  };
  for (const auto& c : refusals) {
    Ran r = storage(c.args);
    ASSERT_TRUE(r.error) << c.error;
    EXPECT_EQ(*r.error, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(StorageCommands, AddS3NeedsItsSecret) {
  testing::ScopedEnv no_secret("BRIMLO_S3_SECRET", nullptr);
  Ran r = storage({"add-s3", "b2", "--endpoint", "http://127.0.0.1:9", "--bucket", "bk", "--access-key-id", "AK"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "the secret is empty") << "the empty pipe is read, no prompt is shown";
  EXPECT_TRUE(console.fake.prompts.empty());
  EXPECT_EQ(storage({"list"}).out, "\n");
}

TEST_F(StorageCommands, SubCommandsNotBuiltSaySo) {
  const struct {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"mark-rotated", "b2"}, "mark-rotated"},
      {{"remove", "nas", "--dry-run"}, "remove"},
      {{"price", "nas"}, "price"},
      {{"drain", "nas"}, "drain"},
      {{"quota", "nas"}, "quota"},
  };
  for (const auto& c : cases) {
    Ran r = storage(c.args);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(*r.error, "`storage " + c.name + "` is not available in this build yet");
  }
}

TEST_F(StorageCommands, ProgramExitCodesAndRelativePaths) {
  env::Command cmd;
  cmd.program = BRIMLO_BINARY;
  cmd.set_env = {{"BRIMLO_PASSPHRASE", kPass}, {"BRIMLO_NO_INSTALL", "1"}};
  cmd.cwd = home.dir().string();
  std::filesystem::create_directories(home.dir() / "nas");
  cmd.args = {"--home", home.home().string(), "storage", "add-local", "nas", "nas"};
  auto added = env::run(cmd);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->exit_code, 0) << added->err;
  EXPECT_EQ(added->out, "storage nas added\n");

  cmd.args = {"--home", home.home().string(), "storage", "carrier-for", "nope"};
  auto missing = env::run(cmd);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->out, "");
  EXPECT_EQ(missing->err, "error: brimlo: unknown storage nope\n");

  // The path is kept whole: the background service opens it from elsewhere.
  Ran listed = storage({"list"}, true);
  ASSERT_FALSE(listed.error) << *listed.error;
  auto rows = json::parse(listed.out);
  ASSERT_TRUE(rows.ok() && rows->size() == 1) << listed.out;
  EXPECT_EQ((*rows)[0]["path"], (home.dir() / "nas").string());
}

}  // namespace
}  // namespace brimlo::cli
