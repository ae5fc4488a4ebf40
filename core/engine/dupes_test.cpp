#include "core/engine/dupes.h"

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/reports.h"
#include "tests/support/engine_home.h"

namespace brimlo::engine {
namespace {

TEST(Dupes, GroupsLiveNonEmptyFilesByContent) {
  FolderState state;
  auto add = [&](std::string path, std::string hash, uint64_t size, bool deleted = false) {
    manifest::FileState f;
    f.path = path;
    f.content_hash = std::move(hash);
    f.size = size;
    f.deleted = deleted;
    state.files[path] = std::move(f);
  };
  add("c", "bb", 5);
  add("a", "bb", 7);
  add("b", "bb", 9);
  add("d", "aa", 1);
  add("e", "aa", 1, true);  // deleted: never joins
  add("f", "00", 0);
  add("g", "00", 0);  // empty files are never duplicates
  add("h", "cc", 3);
  add("i", "cc", 3);
  EXPECT_EQ(dupe_groups(state), (std::vector<DupeGroup>{{"bb", 7, {"a", "b", "c"}}, {"cc", 3, {"h", "i"}}}));
}

TEST(Dupes, LedgerEntriesOfAFreshDeviceAndAnUnknownFolder) {
  testing::EngineHome h;
  Engine e = h.open();
  auto entries = ledger_entries(e);
  ASSERT_TRUE(entries.ok()) << entries.error().full();
  for (const auto& row : *entries) {
    EXPECT_EQ(row.device.size(), 32u);
    EXPECT_EQ(row.hash.size(), 64u);
  }
  EXPECT_FALSE(dupes(e, "nothing").ok());
}

}  // namespace
}  // namespace brimlo::engine
