#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/deletion_guard.h"
#include "core/engine/engine.h"
#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;
namespace fsafe = engine::folder_safety;

const std::string kId = "abcdef01234567890000000000000001";

// A folder "Docs" kept in the keyring and attached at `dir` (no marker yet).
vault::FolderRecord attach(Engine& e, const fs::path& dir, bool encrypted = false) {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(kId);
  r.name = "Docs";
  r.key_hex = SecretText(std::string(64, 'a'));
  e.keyring().folders.insert_or_assign(r.folder_id, r);
  vault::FolderMount m;
  m.folder_id = kId;
  m.path = dir;
  m.encrypted = encrypted;
  e.config().folders.push_back(m);
  fs::create_directories(dir);
  return r;
}

TEST(WriteGate, WritesTheMarkerOfAnIntactDirectoryThenPausesWhenItGoes) {
  EngineHome h;
  Engine e = h.open();
  const fs::path dir = h.dir() / "docs";
  attach(e, dir);
  auto gate = e.resolve_for_write("Docs");
  ASSERT_TRUE(gate.ok()) << gate.error().full();
  EXPECT_EQ(fsafe::read_marker(dir).folder_id, kId);
  EXPECT_TRUE(fs::exists(Engine::marker_flag(e.home(), Id::from_text_unchecked(kId))));
  fs::remove(dir / ".brimlo-folder");
  auto paused = e.resolve_for_write("Docs");
  ASSERT_FALSE(paused.ok());
  auto pause = fsafe::paused_error(paused.error());
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->kind, fsafe::PauseKind::MarkerMissing);
  auto repaired = e.repair_marker("Docs");
  ASSERT_TRUE(repaired.ok()) << repaired.error().full();
  EXPECT_TRUE(e.resolve_for_write("Docs").ok());
}

TEST(WriteGate, EncryptedFoldersNeedNoMarker) {
  EngineHome h;
  Engine e = h.open();
  const fs::path dir = h.dir() / "docs";
  attach(e, dir, true);
  fs::remove_all(dir);
  auto gate = e.resolve_for_write("Docs");
  ASSERT_TRUE(gate.ok()) << gate.error().full();
  EXPECT_FALSE(fs::exists(dir / ".brimlo-folder"));
  auto repair = e.repair_marker("Docs");
  ASSERT_FALSE(repair.ok());
  EXPECT_EQ(repair.error().full(), "Docs keeps its files encrypted on this device; it has no marker");
}

TEST(HeldDeletions, LocalHoldEndsWhenTheFilesAreBack) {
  EngineHome h;
  Engine e = h.open();
  const fs::path dir = h.dir() / "docs";
  const vault::FolderRecord r = attach(e, dir);
  engine::FolderState state;
  for (auto p : {"a", "b", "c"}) state.files[p].path = p;
  state.held = engine::HeldDeletions{std::nullopt, 5, 3, {"a", "b"}, {}};
  std::ofstream(dir / "a") << "back";
  Status st = e.check_held(r, dir, state);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(fsafe::paused_error(st.error()));
  auto saved = e.load_state<engine::FolderState>(r.folder_id);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->held->paths, (std::vector<std::string>{"b"}));
  std::ofstream(dir / "b.brimlo-placeholder") << "{}";
  EXPECT_TRUE(e.check_held(r, dir, state).ok());
  EXPECT_FALSE(state.held);
  // A remote hold stays whatever is on disk.
  state.held = engine::HeldDeletions{Id::from_text_unchecked("0123456789abcdef0123456789abcdef"), 5, 3, {"a"}, {}};
  Status remote = e.check_held(r, dir, state);
  ASSERT_FALSE(remote.ok());
  EXPECT_NE(remote.error().message().find("device 01234567 deleted 1 of 3"), std::string::npos);
}

TEST(HeldDeletions, RemoteDeletionsCountOnlyWhenTheyWin) {
  EngineHome h;
  Engine e = h.open();
  const fs::path dir = h.dir() / "docs";
  const vault::FolderRecord r = attach(e, dir);
  const Id me = e.local_vault().device_id;
  const Id them = Id::from_text_unchecked("0123456789abcdef0123456789abcdef");
  engine::FolderState state;
  std::vector<std::pair<std::string, manifest::FileState>> changes;
  for (int i = 0; i < 4; ++i) {
    const std::string p = "f" + std::to_string(i);
    manifest::FileState mine;
    mine.path = p;
    mine.version[me] = 1;
    state.files[p] = mine;
    manifest::FileState del = mine;
    del.deleted = true;
    del.version[them] = 2;
    if (i == 3) del.version = {{them, 2}};  // concurrent: does not supersede
    changes.emplace_back(p, del);
  }
  changes.emplace_back("never-here", changes[0].second);
  const Id folder = r.folder_id;
  ASSERT_TRUE(e.set_deletion_guard("Docs", vault::DeletionGuard{true, 50, 0, 0}).ok());
  auto pause = e.hold_remote_deletions(r, dir, state, them, changes);
  ASSERT_TRUE(pause);
  EXPECT_EQ(state.held->paths, (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_EQ(state.held->remote.size(), 3u);
  ASSERT_TRUE(e.save_state(folder, state).ok());
  auto changes_report = e.folder_changes("Docs");
  ASSERT_TRUE(changes_report.ok()) << changes_report.error().full();
  EXPECT_EQ(changes_report->held_paths, state.held->paths);
  EXPECT_EQ(changes_report->paused->kind, fsafe::PauseKind::MarkerMissing) << "the marker pause hides the hold";
  // The defaults are stored as no guard at all.
  ASSERT_TRUE(e.set_deletion_guard("Docs", vault::DeletionGuard{}).ok());
  EXPECT_FALSE(e.folder_mount(kId)->deletion_guard);
}

}  // namespace
}  // namespace brimlo
