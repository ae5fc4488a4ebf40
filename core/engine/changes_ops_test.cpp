#include "core/engine/changes_ops.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/manifest.h"
#include "tests/support/engine_home.h"

namespace brimlo::engine {
namespace {

changes::ChangeEvent event(std::string path, changes::Action action, uint64_t clock,
                           std::optional<std::string> from = std::nullopt, std::optional<std::string> to = std::nullopt) {
  changes::ChangeEvent e;
  e.path = std::move(path);
  e.action = action;
  e.clock = clock;
  e.from = std::move(from);
  e.to = std::move(to);
  return e;
}

std::vector<std::string> paths(const std::vector<changes::ChangeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.path + "@" + std::to_string(e.clock));
  return out;
}

TEST(ChangesPathFilter, FollowsAFileThroughItsRenamesAndListsADirectory) {
  using changes::Action;
  const std::vector<changes::ChangeEvent> log{
      event("a", Action::Created, 1),
      event("b", Action::Renamed, 2, "a", "b"),  // listed under b, not again under a
      event("a", Action::Renamed, 2, std::nullopt, "b"),
      event("c", Action::Renamed, 3, "b", "c"),
      event("c", Action::Modified, 4),
      event("a", Action::Created, 5),  // a new file under the old name, after the rename
      event("docs/a", Action::Created, 6),
      event("docs/sub/b", Action::Created, 7),
      event("docs2/c", Action::Created, 8),
  };
  struct Case {
    std::string path;
    bool file;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"c", true, {"a@1", "b@2", "c@3", "c@4"}},
      {"docs", false, {"docs/a@6", "docs/sub/b@7"}},
      {"docs/", false, {"docs/a@6", "docs/sub/b@7"}},
  };
  for (const Case& c : cases) {
    auto events = log;
    EXPECT_EQ(filter_path(events, c.path), c.file) << c.path;
    EXPECT_EQ(paths(events), c.kept) << c.path;
  }
}

TEST(ChangesOps, OwnPushesAreLoggedOnceAndListedNewestFirstWithNames) {
  testing::EngineHome h;
  Engine e = h.open();
  h.add_storage(e, "s1");
  auto id = e.add_folder("Docs", h.dir() / "docs");
  ASSERT_TRUE(id.ok()) << id.error().full();
  FolderState state;
  for (int i = 0; i < 7; ++i) {
    manifest::FileState f;
    f.path = "f" + std::to_string(i);
    f.size = 1;
    f.content_hash = std::string(64, 'a');
    f.modified_by = e.local_vault().device_id;
    f.modified_clock = i + 1;
    f.version[f.modified_by] = i + 1;
    state.files[f.path] = f;
  }
  ASSERT_TRUE(e.history_from_own(*id, state, 1000).ok());
  ASSERT_TRUE(e.history_from_own(*id, state, 2000).ok()) << "unchanged states add nothing";

  ChangesQuery all;
  auto report = e.changes("Docs", all);
  ASSERT_TRUE(report.ok()) << report.error().full();
  ASSERT_EQ(report->changes.size(), 7u);
  EXPECT_FALSE(report->truncated);
  EXPECT_FALSE(report->path);
  EXPECT_EQ(report->changes.front().event.path, "f6");
  EXPECT_EQ(report->changes.front().device_name, std::string(testing::EngineHome::kDeviceName));

  ChangesQuery some;
  some.limit = 5;
  some.path = " / ";
  some.device = e.local_vault().device_id.str().substr(0, 8);
  for (char& c : *some.device) c = static_cast<char>(std::toupper(c));
  report = e.changes("Docs", some);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->changes.size(), 5u);
  EXPECT_TRUE(report->truncated);
  EXPECT_FALSE(report->path) << "a path of only slashes and spaces is no filter";
  auto back = ChangesReport::from_json(report->to_json());
  ASSERT_TRUE(back.ok()) << back.error().full();
  EXPECT_EQ(back->to_json(), report->to_json());

  some.device = "Tes";  // three characters match by name only
  EXPECT_TRUE(e.changes("Docs", some)->changes.empty());
  EXPECT_EQ(e.any_device_name("0123456789abcdef0123456789abcdef"), "01234567");
  EXPECT_FALSE(e.changes("Nope", all).ok());
}

}  // namespace
}  // namespace brimlo::engine
