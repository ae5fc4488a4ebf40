#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>

#include "core/engine/download.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/push_report.h"
#include "core/engine/scan.h"
#include "core/env/files.h"
#include "core/record/kinds.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"
#include "tests/support/engine_home.h"
#include "tests/support/pack_files.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::check_packs;
using testing::noise;

std::string read(const fs::path& p) {
  auto text = env::read_file(p);
  return text.ok() ? *text : "<unreadable>";
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A device with the local storage s1 and the folder Docs holding four files.
class World {
 public:
  World() {
    Engine e = h_.open();
    h_.add_storage(e, "s1");
    auto id = e.add_folder("Docs", docs());
    EXPECT_TRUE(id.ok()) << id.error().full();
    folder_ = Id::from_text_unchecked(*id);
    write(docs() / "a.txt", "alpha");
    write(docs() / "sub" / "big.bin", noise(3 << 20, 1));
    write(docs() / "copy.bin", noise(3 << 20, 1));  // the same blocks again
    write(docs() / "photo.jpg", noise(700000, 2));
  }

  fs::path docs() const { return h_.dir() / "docs"; }

  // The stream of one record kind this device announced for the folder.
  static size_t announced(Engine& e, record::Kind kind, const Id& folder) {
    auto view = e.ledger3().view3();
    EXPECT_TRUE(view.ok());
    const auto f = record::parse_id16(folder.str());
    auto it = view->streams.find({static_cast<uint8_t>(kind), *f, e.ledger3().me3()});
    return it == view->streams.end() ? 0 : it->second.announced.size();
  }

  // Rebuilds every live file from the storages through a fresh engine's
  // block map, byte for byte.
  void expect_restorable(const std::vector<std::string>& storages) {
    Engine e = h_.open();
    const vault::FolderRecord& record = e.keyring().folders.at(folder_);
    const auto keys = record.keys();
    ASSERT_TRUE(keys.ok());
    const auto state = e.load_state<engine::FolderState>(folder_);
    ASSERT_TRUE(state.ok());
    ASSERT_TRUE(e.table3(*record::parse_id16(folder_.str())).ok());
    for (const std::string& name : storages) {
      auto storage = e.open_storage(name);
      ASSERT_TRUE(storage.ok()) << storage.error().full();
      const std::vector<engine::fetch::NamedStorage> only{{name, storage->get()}};
      for (const auto& [path, file] : state->files) {
        if (file.deleted) continue;
        engine::fetch::FetchStats stats;
        engine::PullReport counts;
        const fs::path target = h_.dir() / ("restored-" + name) / path;
        const engine::download::Request r{*keys, e.local_vault().vault_id.str(), target, file, only, nullptr,
                                          stats, freespace::Place::folder("docs"), MinFree()};
        Status done = engine::download::download_file(r, counts);
        ASSERT_TRUE(done.ok()) << path << " from " << name << ": " << done.error().full();
        EXPECT_EQ(read(target), read(docs() / path)) << path;
      }
    }
  }

  testing::EngineHome h_;
  Id folder_;
};

class PushTest : public ::testing::Test, public World {};

// The first backup end to end, to one storage and then to a second one.
TEST_F(PushTest, PushesToOneThenTwoStoragesAndRestoresByteForByte) {
  {
    Engine e = h_.open();
    auto report = e.push_with_scan("Docs", std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(report->files_scanned, 4u);
    EXPECT_EQ(report->files_changed, 4u);
    EXPECT_GT(report->chunks_uploaded, 0u);
    EXPECT_TRUE(report->manifest_seq.has_value());
    EXPECT_TRUE(report->batch_seq.has_value());
    EXPECT_TRUE(report->storages_unavailable.empty());
    EXPECT_EQ(announced(e, record::Kind::Manifest, folder_), 1u);
    EXPECT_EQ(announced(e, record::Kind::BlockMap, folder_), 1u);
    EXPECT_TRUE(e.ledger3().legacy().empty()) << "the chunk events went with the commit";
    EXPECT_GT(check_packs(h_.dir() / "s1"), 0u);

    // Nothing changed: nothing to upload or publish.
    auto again = e.push_with_scan("Docs", std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error().full();
    EXPECT_EQ(again->files_changed, 0u);
    EXPECT_EQ(again->chunks_uploaded, 0u);
    EXPECT_FALSE(again->manifest_seq.has_value());
    EXPECT_EQ(announced(e, record::Kind::BlockMap, folder_), 1u);
  }
  expect_restorable({"s1"});

  // A second storage receives every block, the first nothing more.
  const size_t first_packs = check_packs(h_.dir() / "s1");
  {
    Engine e = h_.open();
    h_.add_storage(e, "s2");
    auto report = e.push_with_scan("Docs", std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(report->files_changed, 0u);
    EXPECT_GT(report->chunks_uploaded, 0u);
    EXPECT_EQ(check_packs(h_.dir() / "s1"), first_packs);
    EXPECT_GT(check_packs(h_.dir() / "s2"), 0u);
    EXPECT_EQ(announced(e, record::Kind::BlockMap, folder_), 2u);
  }
  expect_restorable({"s1", "s2"});

  const json::Value json = engine::PushReport{}.to_json();
  EXPECT_FALSE(json.contains("read_only"));
  EXPECT_FALSE(json.contains("upload_pending"));
  EXPECT_TRUE(json["manifest_seq"].is_null());
}

// Pack files that cannot be created under paths holding `where`, as when a
// push is stopped mid-upload.
class FailingPackWrites final : public env::OsFileCalls {
 public:
  explicit FailingPackWrites(std::string where) : where_(std::move(where)) {}
  int open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && std::string_view(path).find(where_) != std::string_view::npos) {
      errno = EIO;
      return -1;
    }
    return env::OsFileCalls::open(path, flags, mode);
  }

 private:
  std::string where_;
};

// The upload stops after one storage took its pack and the other failed. Run
// again from a fresh engine (as after a restart) and from the same one (a
// later sync round of the same process, which counts the pack it wrote as
// holding its blocks): either way every block ends up in a published block map.
TEST(Push, InterruptedPushCompletesOnTheNextRunAndLeavesTheStorageConsistent) {
  for (const bool restart : {true, false}) {
    World w;
    auto& h_ = w.h_;
    auto& folder_ = w.folder_;
    std::optional<Engine> e(h_.open());
    h_.add_storage(*e, "s2");
    {
      FailingPackWrites failing("/s2/packs/");
      env::ScopedFileCalls scope(failing);
      auto report = e->push_with_scan("Docs", std::nullopt);
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(World::announced(*e, record::Kind::Manifest, folder_), 0u) << "no manifest names blocks not stored";
      EXPECT_EQ(check_packs(h_.dir() / "s1"), 1u);
      EXPECT_EQ(check_packs(h_.dir() / "s2"), 0u);
    }
    if (restart) e.emplace(h_.open());
    auto report = e->push_with_scan("Docs", std::nullopt);
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(report->files_changed, 4u) << "the failed push saved no state";
    e.reset();
    check_packs(h_.dir() / "s1");
    check_packs(h_.dir() / "s2");
    w.expect_restorable({"s1", "s2"});
  }
}

TEST_F(PushTest, AfterLocalChangeAFailureOtherThanTheGatesIsAPendingUpload) {
  Engine e = h_.open();
  {
    FailingPackWrites failing("/packs/");
    env::ScopedFileCalls scope(failing);
    auto report = e.push_after_local("Docs");
    ASSERT_TRUE(report.ok()) << report.error().full();
    ASSERT_TRUE(report->upload_pending.has_value());
    EXPECT_EQ(report->chunks_uploaded, 0u);
    EXPECT_TRUE(report->to_json().contains("upload_pending"));
  }
  // A missing marker pauses the folder: that error is passed on.
  fs::remove(docs() / ".brimlo-folder");
  auto paused = e.push_after_local("Docs");
  EXPECT_FALSE(paused.ok());
}

}  // namespace
}  // namespace brimlo
