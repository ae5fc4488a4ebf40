// The status report and the policy check gather their inputs from a device
// directory: a folder whose files reference blocks no storage holds yet.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/reports.h"
#include "core/engine/status.h"
#include "core/policy_eval.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;

manifest::FileState file(std::string path, uint64_t size, int64_t mtime, std::vector<std::string> objects) {
  manifest::FileState f;
  f.path = std::move(path);
  f.size = size;
  f.mtime = mtime;
  for (size_t i = 0; i < objects.size(); ++i)
    f.chunks.push_back({Id::from_text_unchecked(std::string(63, 'c') + char('0' + i)),
                        Id::from_text_unchecked(objects[i]), size / objects.size(), 0});
  return f;
}

struct StatusWorld {
  EngineHome h;
  Engine e = h.open();
  Id folder;
  StatusWorld() {
    h.add_storage(e, "s1");
    auto id = e.add_folder("Docs", h.dir() / "docs");
    EXPECT_TRUE(id.ok()) << id.error().full();
    folder = Id::from_text_unchecked(id.ok() ? *id : std::string());
    engine::FolderState state;
    const std::string x(64, 'a'), y(64, 'b');
    state.files["a.txt"] = file("a.txt", 200, 3'500'000'000, {x, y});
    state.files["b.txt"] = file("b.txt", 100, 1'000'000'000, {x});  // shares a block with a.txt
    state.files["gone.txt"] = file("gone.txt", 50, 9'000'000'000, {std::string(64, 'd')});
    state.files["gone.txt"].deleted = true;
    state.local_index["a.txt"] = {};
    EXPECT_TRUE(e.save_state(folder, state).ok());
  }
};

TEST(StatusReport, FolderWithBlocksNoStorageHolds) {
  StatusWorld w;
  auto checked = engine::policy_check_at(w.e, 1'000'000);
  ASSERT_TRUE(checked.ok()) << checked.error().full();
  ASSERT_EQ(checked->size(), 1u);
  const policy::PolicyReport& r = (*checked)[0];
  EXPECT_EQ(r.folder, "Docs");
  EXPECT_EQ(r.state, policy::PolicyState::Violated);
  EXPECT_EQ(r.chunks, 2u);  // the shared block counts once, the deleted file not at all
  EXPECT_EQ(r.reasons.front(), "2 chunks have no copy on any storage");

  auto status = engine::status(w.e);
  ASSERT_TRUE(status.ok()) << status.error().full();
  const json::Value v = status->to_json();
  EXPECT_EQ(v["format_version"], 3);
  EXPECT_FALSE(v.contains("storages_down"));
  EXPECT_FALSE(v.contains("credentials_to_rotate"));
  EXPECT_EQ(v["storages"].size(), 1u);
  EXPECT_EQ(v["device_id"], w.e.local_vault().device_id.str());
  ASSERT_EQ(v["folders"].size(), 1u);
  const json::Value& f = v["folders"][0];
  EXPECT_EQ(f["name"], "Docs");
  EXPECT_EQ(f["files"], 2);
  EXPECT_EQ(f["bytes"], 300);
  EXPECT_EQ(f["last_change_utc"], 3);
  EXPECT_EQ(f["chunks"], 2);  // distinct chunk ids
  EXPECT_EQ(f["chunks_without_storage_copy"], 2);
  EXPECT_EQ(f["blocks"]["local_only"], 2);
  EXPECT_EQ(f["protection"]["state"], "device");
  EXPECT_EQ(f["protection"]["total_blocks"], 2);
  EXPECT_EQ(f["protection"]["policy_state"], "violated");
  EXPECT_EQ(f["policy"], policy::Policy::folder_default().describe());
  EXPECT_TRUE(f["strongroom"].is_null());
  EXPECT_EQ(f["mode"], "normal");
  EXPECT_EQ(f["min_free_text"], "5 %");
  EXPECT_TRUE(f["min_free"].is_null());
  EXPECT_FALSE(f.contains("held_deletions"));
}

TEST(StatusReport, FolderWithoutOwnPolicyAskingNothingHasNoReport) {
  StatusWorld w;
  ASSERT_TRUE(w.e.set_policy("Docs", policy::Policy{}).ok());
  auto checked = engine::policy_check_at(w.e, 1'000'000);
  ASSERT_TRUE(checked.ok()) << checked.error().full();
  EXPECT_TRUE(checked->empty());
  auto status = engine::status(w.e);
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_TRUE(status->folders[0].protection.policy_state == std::nullopt);
  EXPECT_EQ(status->folders[0].policy, std::nullopt);
}

}  // namespace
}  // namespace brimlo
