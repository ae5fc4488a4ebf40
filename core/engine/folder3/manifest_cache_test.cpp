#include "core/engine/folder3/manifest_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/record/kinds.h"
#include "core/util.h"
#include "tests/support/manifest_world.h"
#include "tests/support/record_fakes.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine::folder3 {
namespace {

using testing::h32;
using testing::id16;

manifest3::WriterView view_of(uint8_t device, uint64_t seq) {
  manifest3::WriterView v;
  v.device = id16(device);
  v.seq = seq;
  v.base = 1;
  v.hash = h32(device);
  v.lamport = 40 + seq;
  v.created_utc = 1'700'000'000;
  auto e = testing::test_entry("docs/a.txt", id16(device), seq, 5);
  v.files.emplace(e.path, e);
  auto gone = testing::test_entry("old.txt", id16(device), seq + 1, 0);
  gone.deleted = true;
  gone.held = false;
  v.files.emplace(gone.path, gone);
  return v;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ManifestCache, RoundTripsViewsAndForkedDevices) {
  testing::TempDir dir;
  const auto folder = id16(0xf0);
  manifest3::FolderManifests m;
  m.folder = folder;
  m.insert_view(view_of(1, 3));
  m.insert_view(view_of(2, 7));
  m.forked = {id16(9)};
  ASSERT_TRUE(save_manifests(dir.path(), folder, m).ok());
  EXPECT_EQ(manifests_path(dir.path(), folder), dir.path() / "state/manifests3" / (record::hex16(folder) + ".json"));

  const auto back = load_manifests(dir.path(), folder);
  EXPECT_EQ(back.folder, folder);
  EXPECT_EQ(back.views, m.views);
  EXPECT_EQ(back.forked, m.forked);
}

TEST(ManifestCache, DamagedFilesReadAsEmpty) {
  testing::TempDir dir;
  const auto folder = id16(0xf0);
  const auto path = manifests_path(dir.path(), folder);
  EXPECT_TRUE(load_manifests(dir.path(), folder).views.empty());  // no file
  for (const std::string text : {
           "{not json",
           R"({"views":[{"device":"01010101010101010101010101010101","base":0,"hash":"","lamport":0,"created_utc":0,"files":[]}]})",
           R"({"forked":[]})",
       }) {
    write_text(path, text);
    const auto m = load_manifests(dir.path(), folder);
    EXPECT_TRUE(m.views.empty()) << text;
    EXPECT_TRUE(m.forked.empty()) << text;
  }
}

TEST(ManifestCache, DropsOnlyViewsItCannotTrust) {
  testing::TempDir dir;
  const auto folder = id16(0xf0);
  manifest3::FolderManifests m;
  m.insert_view(view_of(1, 3));
  m.insert_view(view_of(2, 4));
  m.insert_view(view_of(3, 5));
  ASSERT_TRUE(save_manifests(dir.path(), folder, m).ok());
  const auto path = manifests_path(dir.path(), folder);
  auto doc = util::read_json<json::Value>(path);
  ASSERT_TRUE(doc.ok());
  // A short hash must not become a made-up one; a device id that is not one drops its view.
  (*doc)["views"][0]["hash"] = std::string(63, 'a');
  (*doc)["views"][1]["device"] = "0202";
  doc->erase("forked");
  ASSERT_TRUE(util::write_json(path, *doc).ok());

  const auto back = load_manifests(dir.path(), folder);
  ASSERT_EQ(back.views.size(), 1u);
  EXPECT_EQ(back.views.at(id16(3)), m.views.at(id16(3)));
  EXPECT_TRUE(back.forked.empty());
}

}  // namespace
}  // namespace brimlo::engine::folder3
