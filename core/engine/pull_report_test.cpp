#include "core/engine/pull_report.h"

#include <gtest/gtest.h>

namespace brimlo::engine {
namespace {

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.items()) out.push_back(key);
  return out;
}

TEST(PullReport, WritesFieldsInOrderAndOptionalOnesOnlyWhenSet) {
  PullReport fresh;
  fresh.folder = "Documents";
  const std::vector<std::string> always{
      "chunks_from_peers", "bytes_from_peers", "chunks_reused_local", "bytes_reused_local", "folder",
      "manifests_applied", "files_updated", "files_deleted", "conflicts", "chunks_downloaded", "bytes_downloaded",
      "files_unavailable", "forked_devices", "disks_needed", "files_ignored", "links_as_notes", "links_skipped",
      "metadata_problems", "files_waiting_for_space", "low_space"};
  EXPECT_EQ(keys_of(fresh.to_json()), always);
  EXPECT_EQ(fresh.to_json()["chunks_downloaded"], 0);

  PullReport full = fresh;
  full.renamed_locally = {"A.txt"};
  full.kept_aside = {"b"};
  full.error = "no storage";
  full.storages_down = {"nas"};
  const auto keys = keys_of(full.to_json());
  EXPECT_EQ(keys.size(), always.size() + 4);
  EXPECT_EQ(keys[14], "renamed_locally");
  EXPECT_EQ(keys.back(), "storages_down");
  EXPECT_EQ(keys[keys.size() - 2], "error");
}

TEST(PullReport, EachPlaceWithoutRoomIsListedOnce) {
  PullReport r;
  r.waiting_for_space("folder Photos");
  r.waiting_for_space("folder Photos");
  r.waiting_for_space("storage nas");
  EXPECT_EQ(r.files_waiting_for_space, 3u);
  EXPECT_EQ(r.low_space, (std::vector<std::string>{"folder Photos", "storage nas"}));
}

}  // namespace
}  // namespace brimlo::engine
