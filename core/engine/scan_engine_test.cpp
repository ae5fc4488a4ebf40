#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder_state.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_settings.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;

// The folder "Docs" at `dir()/docs`, mounted with the given local ignore rules.
vault::FolderRecord mount_docs(testing::EngineHome& h, Engine& e, std::vector<std::string> ignore = {}) {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked("abcdef01234567890000000000000001");
  r.name = "Docs";
  r.key_hex = SecretText(std::string(64, 'a'));
  fs::create_directories(h.dir() / "docs");
  vault::FolderMount m;
  m.folder_id = r.folder_id.str();
  m.path = h.dir() / "docs";
  m.ignore_local = std::move(ignore);
  e.config().folders.push_back(m);
  return r;
}

TEST(EngineScan, RecordsFilesEventsAndTheLastScanCounters) {
  testing::EngineHome h;
  Engine e = h.open();
  const vault::FolderRecord r = mount_docs(h, e, {"tmp/"});
  const fs::path dir = h.dir() / "docs";
  fs::create_directories(dir / "tmp");
  std::ofstream(dir / "a.txt") << "alpha";
  std::ofstream(dir / "tmp" / "x") << "ignored";
  const size_t before = e.ledger3().legacy().size();
  engine::FolderState state;
  auto counts = e.scan(r, dir, state);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_EQ(*counts, (std::pair<uint64_t, uint64_t>{1, 1}));
  EXPECT_EQ(e.last_scan_counters(), (std::pair<uint64_t, uint64_t>{1, 0}));
  EXPECT_EQ(e.ledger3().legacy().size(), before + 1);
  const auto& file = state.files.at("a.txt");
  EXPECT_EQ(file.modified_by, e.local_vault().device_id);
  EXPECT_EQ(file.version.at(e.local_vault().device_id), file.modified_clock);
}

// A file deleted on disk becomes this device's trash entry; one whose content
// still lies under another path was moved or copied and makes none.
TEST(EngineScan, DeletedFilesGoToThisDevicesTrash) {
  testing::EngineHome h;
  Engine e = h.open();
  const vault::FolderRecord r = mount_docs(h, e);
  const fs::path dir = h.dir() / "docs";
  std::ofstream(dir / "a.txt") << "alpha";
  std::ofstream(dir / "b.txt") << "beta";
  std::ofstream(dir / "c.txt") << "beta";
  engine::FolderState state;
  ASSERT_TRUE(e.scan(r, dir, state).ok());
  fs::remove(dir / "a.txt");
  fs::remove(dir / "b.txt");
  auto counts = e.scan(r, dir, state);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_TRUE(state.files.at("a.txt").deleted);
  const TrashCache cache = Engine::load_trash_cache(h.home(), r.folder_id);
  ASSERT_EQ(cache.own.size(), 1u);
  EXPECT_EQ(cache.own[0].path, "a.txt");
  EXPECT_EQ(cache.own[0].size, 5u);
  EXPECT_EQ(cache.own[0].deleted_by, e.local_vault().device_id.str());
}

// A replaced version is kept only when it could come back: an empty file
// always, a file whose block no storage holds never; with the history off, none.
TEST(EngineScan, ReplacedVersionsGoToTheHistoryWhenRestorable) {
  for (const bool history_on : {true, false}) {
    testing::EngineHome h;
    Engine e = h.open();
    if (!history_on) {
      SettingsCache settings;
      settings.settings = TrashSettings{};
      settings.settings->history_days = 0;
      ASSERT_TRUE(e.save_settings_cache(settings).ok());
    }
    const vault::FolderRecord r = mount_docs(h, e);
    const fs::path dir = h.dir() / "docs";
    std::ofstream(dir / "empty.txt").flush();
    std::ofstream(dir / "a.txt") << "alpha";
    engine::FolderState state;
    ASSERT_TRUE(e.scan(r, dir, state).ok());
    std::ofstream(dir / "empty.txt") << "now full";
    std::ofstream(dir / "a.txt") << "alpha, longer";
    auto counts = e.scan(r, dir, state);
    ASSERT_TRUE(counts.ok()) << counts.error().full();
    const TrashCache cache = Engine::load_trash_cache(h.home(), r.folder_id);
    if (!history_on) {
      EXPECT_TRUE(cache.own_versions.empty());
      continue;
    }
    ASSERT_EQ(cache.own_versions.size(), 1u);
    EXPECT_EQ(cache.own_versions[0].path, "empty.txt");
    EXPECT_EQ(cache.own_versions[0].size, 0u);
    EXPECT_EQ(cache.own_versions[0].clock, state.files.at("empty.txt").modified_clock);
    EXPECT_TRUE(cache.own.empty());
  }
}

}  // namespace
}  // namespace brimlo
