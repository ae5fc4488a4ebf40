#include "core/engine/file_list.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/folder_state.h"
#include "core/engine/reports.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

struct ListWorld {
  EngineHome h;
  Engine e = h.open();
  fs::path root = h.dir() / "docs";
  Id folder;
  ListWorld() {
    h.add_storage(e, "s1");
    auto id = e.add_folder("Docs", root);
    EXPECT_TRUE(id.ok()) << id.error().full();
    folder = Id::from_text_unchecked(id.ok() ? *id : std::string());
    engine::FolderState state;
    for (const char* p : {"here.jpg", "dangling", "held", "link", "sub/gone.txt", "deleted"}) {
      manifest::FileState f;
      f.path = p;
      f.size = 3;
      f.mtime = 1'999'999'999;
      state.files[p] = f;
    }
    state.files["deleted"].deleted = true;
    state.files["link"].meta = fsmeta::FileMeta{};
    state.files["link"].meta->symlink = "C:/target";
    state.files["here.jpg"].meta = fsmeta::FileMeta{};
    state.files["here.jpg"].meta->mode = 0644;
    state.files["here.jpg"].meta->owner = fsmeta::Owner{501, 20, "ann", std::nullopt};
    state.pinned = {"held"};
    state.accessed["held"] = 77;
    EXPECT_TRUE(e.save_state(folder, state).ok());
    touch(root / "here.jpg");
    fs::create_symlink(root / "nowhere", root / "dangling");
    touch(root / "held.brimlo-placeholder");
    touch(root / "link.brimlo-link");
  }
};

TEST(FileList, StatesOnDiskAndRecordedMetadata) {
  ListWorld w;
  auto listed = engine::list_files(w.e, "Docs");
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  std::map<std::string, json::Value> rows;
  std::vector<std::string> order;
  for (const auto& f : *listed) {
    order.push_back(f.path);
    rows[f.path] = f.to_json();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"dangling", "held", "here.jpg", "link", "sub/gone.txt"}));
  EXPECT_EQ(rows["dangling"]["state"], "local");  // links are not followed
  EXPECT_EQ(rows["held"]["state"], "placeholder");
  EXPECT_EQ(rows["held"]["pinned"], true);
  EXPECT_EQ(rows["held"]["last_accessed_utc"], 77);
  EXPECT_EQ(rows["link"]["state"], "local");
  EXPECT_EQ(rows["link"]["symlink_absolute"], true);
  EXPECT_EQ(rows["sub/gone.txt"]["state"], "missing");
  EXPECT_TRUE(rows["sub/gone.txt"]["last_accessed_utc"].is_null());
  EXPECT_FALSE(rows["sub/gone.txt"].contains("mode"));
  EXPECT_EQ(rows["here.jpg"]["media"], true);
  EXPECT_EQ(rows["here.jpg"]["modified_utc"], 1);
  EXPECT_EQ(rows["here.jpg"]["mode_text"], "rw-r--r--");
  EXPECT_EQ(rows["here.jpg"]["owner"], "ann:20");
}

TEST(FileList, LocatePath) {
  ListWorld w;
  const std::string id = w.folder.str();
  fs::create_directory_symlink(w.root, w.h.dir() / "alias");
  using Answer = std::pair<std::string, std::string>;
  EXPECT_EQ(engine::locate_path(w.e, (w.root / "sub" / "gone.txt").string()).value(), Answer(id, "sub/gone.txt"));
  EXPECT_EQ(engine::locate_path(w.e, (w.root / "held.brimlo-placeholder").string()).value(), Answer(id, "held"));
  EXPECT_EQ(engine::locate_path(w.e, (w.h.dir() / "alias" / "here.jpg").string()).value(), Answer(id, "here.jpg"));
  const std::string root = w.root.string();
  EXPECT_EQ(engine::locate_path(w.e, root).error().full(), root + " is the folder itself");
  const std::string outside = (w.h.dir() / "elsewhere.txt").string();
  EXPECT_EQ(engine::locate_path(w.e, outside).error().full(), outside + " is not in a Brimlo folder on this device");
  EXPECT_EQ(engine::locate_path(w.e, "/").error().full(), "/ is not a file");
}

TEST(FileList, LinkTargets) {
  for (const char* t : {"/etc", "\\share", "c:x", "Z:\\"}) EXPECT_TRUE(engine::absolute_link(t)) << t;
  for (const char* t : {"rel", "1:x", "", "./a"}) EXPECT_FALSE(engine::absolute_link(t)) << t;
}

}  // namespace
}  // namespace brimlo
