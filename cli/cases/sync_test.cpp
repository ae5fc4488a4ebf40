// The sync and report commands on a real vault: one device with one
// local-directory storage and one folder.
#include <gtest/gtest.h>

#include "tests/support/captured_run.h"

#include <fstream>

#include "cli/cases/cases.h"
#include "core/engine/engine.h"
#include "tests/support/engine_home.h"
#include "tests/support/scoped_env.h"

namespace brimlo::cli::cases {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;
using testing::ScopedEnv;

using testing::capture;
using testing::Ran;

int code_of(const Ran& r) { return r.ended ? r.ended->own_exit : -1; }

TEST(SyncCommands, PushStatusSyncAndFsckOnOneVault) {
  EngineHome h;
  const fs::path docs = h.dir() / "docs";
  {
    Engine e = h.open();
    h.add_storage(e, "s1");
    auto added = e.add_folder("Docs", docs);
    ASSERT_TRUE(added.ok()) << added.error().full();
  }
  std::ofstream(docs / "a.txt") << "alpha";
  std::ofstream(docs / "b.txt") << "beta, a little longer";
  ScopedEnv pass("BRIMLO_PASSPHRASE", EngineHome::kPassphrase.data());
  Cli cli;
  const Context ctx{cli, h.home()};

  Ran pushed = capture([&] { return push(ctx, Cmd::Push{"Docs"}); });
  ASSERT_TRUE(pushed.ended.ok()) << pushed.ended.error().full();
  EXPECT_TRUE(pushed.out.starts_with("Docs: scanned 2, changed 2, uploaded ")) << pushed.out;
  EXPECT_NE(pushed.out.find(" bytes), manifest Some("), std::string::npos) << pushed.out;

  Ran shown = capture([&] { return status(ctx, Cmd::Status{}); });
  ASSERT_TRUE(shown.ended.ok()) << shown.ended.error().full();
  EXPECT_TRUE(shown.out.starts_with("background service: not running\nvault ")) << shown.out;
  EXPECT_NE(shown.out.find(fmt::format(" verified elsewhere, at {}\n", docs.string())), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("): 2 files, 26 bytes, "), std::string::npos) << shown.out;
  EXPECT_TRUE(shown.out.ends_with("\nledger: ok\n")) << shown.out;

  Ran unknown = capture([&] { return pull(ctx, Cmd::Pull{"Nothing"}); });
  ASSERT_FALSE(unknown.ended.ok());
  EXPECT_EQ(unknown.ended.error().full(), "unknown folder Nothing");
  EXPECT_EQ(unknown.out, "");

  Ran synced = capture([&] { return sync(ctx, Cmd::Sync{}); });
  ASSERT_TRUE(synced.ended.ok()) << synced.ended.error().full();
  EXPECT_EQ(synced.out, "Docs: pulled 0 updated/0 deleted/0 conflicts, pushed 0 changed/0 chunks\n");

  Ran healthy = capture([&] { return fsck(ctx, Cmd::Fsck{}); });
  EXPECT_EQ(code_of(healthy), 0) << healthy.out;
  EXPECT_NE(healthy.out.find(" | repairs queued 0 | cold skipped []\n"), std::string::npos) << healthy.out;

  // Every pack gone from the only storage: the copies are missing, but the
  // blocks are still here, so the loss is queued for repair and is no failure.
  fs::remove_all(h.dir() / "s1" / "packs");
  cli.json = true;
  Ran lost = capture([&] { return fsck(ctx, Cmd::Fsck{}); });
  EXPECT_EQ(code_of(lost), 0) << lost.out;
  auto v = json::parse(lost.out);
  ASSERT_TRUE(v.ok()) << lost.out;
  EXPECT_GT((*v)["claims_without_object"].get<uint64_t>(), 0u) << lost.out;
  EXPECT_GT((*v)["repairs_queued"].get<uint64_t>(), 0u) << lost.out;
  EXPECT_TRUE((*v)["chunks_missing"].empty()) << lost.out;
  // Asked to fix it, the command says the repair run is not in this build.
  cli.json = false;
  Ran fix = capture([&] { return fsck(ctx, Cmd::Fsck{false, true}); });
  ASSERT_FALSE(fix.ended.ok());
  EXPECT_EQ(fix.ended.error().full(), "`fsck --fix` is not available in this build yet");
  EXPECT_NE(fix.out.find(" | repairs queued "), std::string::npos) << fix.out;  // the report came first
}

}  // namespace
}  // namespace brimlo::cli::cases
