#include "core/engine/folder3/publish.h"

#include <gtest/gtest.h>

#include "tests/support/manifest_world.h"
#include "tests/support/record_fakes.h"

namespace brimlo::engine::folder3 {
namespace {

using testing::id16;

manifest::FileState state(const std::string& path, uint8_t clock) {
  return testing::test_entry(path, id16(7), clock).to_state();
}

TEST(PublishFileList, FlagsHeldContentAndSkipsWhatDidNotChange) {
  std::map<std::string, manifest::FileState> files{{"a", state("a", 1)}, {"b", state("b", 2)}};
  LocalFolder local{files, {{"a", files.at("a").content_hash}, {"b", "other"}}};
  manifest3::FolderManifests cache;
  auto list = file_list(local, cache, id16(7));
  ASSERT_TRUE(list.ok() && list->has_value());
  EXPECT_TRUE((*list)->at("a").held);
  EXPECT_FALSE((*list)->at("b").held);

  manifest3::WriterView mine;
  mine.device = id16(7);
  mine.files = **list;
  cache.insert_view(mine);
  list = file_list(local, cache, id16(7));
  ASSERT_TRUE(list.ok());
  EXPECT_FALSE(list->has_value());
}

TEST(PublishFileList, DeferredDeletionsKeepPublishedEntries) {
  std::map<std::string, manifest::FileState> files{{"kept", state("kept", 1)}};
  manifest3::FolderManifests cache;
  manifest3::WriterView mine;
  mine.device = id16(7);
  mine.files.emplace("gone", testing::test_entry("gone", id16(7), 3));
  mine.files.emplace("kept", testing::test_entry("kept", id16(7), 1));
  cache.insert_view(mine);

  LocalFolder deferred{files, {}, true, 4, false};
  auto list = file_list(deferred, cache, id16(7));
  ASSERT_TRUE(list.ok() && list->has_value());
  EXPECT_EQ((*list)->at("gone"), mine.files.at("gone"));

  // An empty folder that never published and has seen nothing publishes nothing.
  const std::map<std::string, manifest::FileState> none;
  list = file_list(LocalFolder{none, {}, true, 0, true}, {}, id16(7));
  ASSERT_TRUE(list.ok());
  EXPECT_FALSE(list->has_value());
}

}  // namespace
}  // namespace brimlo::engine::folder3
