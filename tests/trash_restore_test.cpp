// A file deleted on one device comes back on another: the deleting device
// publishes its trash, the other reads it, plans and carries out the restore.
#include <gtest/gtest.h>

#include <fstream>

#include "core/blockmap/writer.h"
#include "core/chunk_seal.h"
#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/folder3/publish.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_restore.h"
#include "core/engine/trash_view.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/membership3/session.h"
#include "core/pack_store.h"
#include "core/storage_local.h"
#include "core/vault/folder_keys.h"
#include "tests/support/device_pair.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) { return env::read_file(p).value(); }

// Both devices of the pair hold the folder "Docs"; A's copy at `dir()/docs-a`, B's at `dir()/docs-b`.
struct SharedFolder {
  testing::DevicePair w;
  fs::path dir_a = w.home_a.dir() / "docs-a";
  fs::path dir_b = w.home_a.dir() / "docs-b";

  SharedFolder() {
    EXPECT_TRUE(w.a.refresh_members().ok());
    EXPECT_TRUE(w.b.refresh_members().ok());
    auto created = w.a.with_enrolled([](membership3::Membership& m) { return m.create_folder("Docs", {}); });
    EXPECT_TRUE(created.ok()) << created.error().full();
    const record::Id16 folder = **created;
    const record::Id16 b = *record::parse_id16(w.b.local_vault().device_id.str());
    auto granted = w.a.run_session(
        [&](membership3::Membership& m) { return m.issue_grant(folder, 0, b, membership3::Role::Owner); });
    EXPECT_TRUE(granted.ok()) << granted.error().full();
    EXPECT_TRUE(w.b.refresh_members().ok());
    auto at_a = w.a.attach_folder("Docs", dir_a, false);
    EXPECT_TRUE(at_a.ok()) << at_a.error().full();
    auto at_b = w.b.attach_folder("Docs", dir_b, false);
    EXPECT_TRUE(at_b.ok()) << at_b.error().full();
  }

  // A writes the files, scans, deletes them and scans again; their blocks go
  // to storage s1 as a push would have left them. The trash entries, by path.
  std::map<std::string, TrashEntry> delete_on_a(const std::map<std::string, std::string>& files) {
    auto [record, root] = w.a.resolve_folder("Docs").value();
    for (const auto& [path, content] : files) {
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path) << content;
    }
    engine::FolderState state;
    EXPECT_TRUE(w.a.scan(record, root, state).ok());
    const vault::FolderKeys keys = record.keys().value();
    std::vector<PackItem> items;
    std::map<std::string, blockmap::ChunkInfo> infos;
    for (const auto& [path, content] : files) {
      uint64_t at = 0;
      for (const manifest::ChunkRef& block : state.files.at(path).chunks) {
        const auto plain = std::span(reinterpret_cast<const uint8_t*>(content.data()) + at, block.size);
        auto sealed =
            chunk_seal::seal_chunk(keys, w.a.local_vault().vault_id.str(), block.chunk.str(), block.epoch, plain)
                .value();
        crypto::Hash32 chunk{};
        const auto chunk_bytes = hex::decode(block.chunk.str()).value();
        std::copy(chunk_bytes.begin(), chunk_bytes.end(), chunk.begin());
        infos.emplace(block.object.str(), blockmap::ChunkInfo{chunk, static_cast<uint32_t>(block.size), block.epoch});
        items.emplace_back(block.object.str(), std::move(sealed));
        at += block.size;
      }
      fs::remove(root / path);
    }
    upload(record, items, infos);
    EXPECT_TRUE(w.a.scan(record, root, state).ok());
    std::map<std::string, TrashEntry> out;
    for (const TrashEntry& e : Engine::load_trash_cache(w.a.home(), record.folder_id).own) out.emplace(e.path, e);
    EXPECT_EQ(out.size(), files.size());
    return out;
  }

  // Stores the blocks in a pack on s1 and publishes the block map, as A's push would.
  void upload(const vault::FolderRecord& record, const std::vector<PackItem>& items,
              const std::map<std::string, blockmap::ChunkInfo>& infos) {
    std::shared_ptr<Storage> s1 = LocalDirStorage::make("s1", w.home_a.dir() / "s1").value();
    PackStore store(s1, w.a.pack_context(), w.a.pack_context()->store_state("s1"), 1 << 20);
    ASSERT_TRUE(store.put_pack(items).ok());
    const std::vector<blockmap::StoredPacks> stored{{"s1", store.take_new_packs()}};
    auto written = blockmap::writer::written_packs(stored, [&](std::string_view object) {
      auto it = infos.find(std::string(object));
      return it == infos.end() ? std::nullopt : std::optional(it->second);
    });
    ASSERT_TRUE(written.ok()) << written.error().full();
    const auto view = w.a.ledger3().view3().value();
    const record::Id16 folder = *record::parse_id16(record.folder_id.str());
    Status mapped = engine::folder3::publish_map3(w.a, folder, 0, *written, view);
    ASSERT_TRUE(mapped.ok()) << mapped.error().full();
  }

  // B syncs the folder's records, so that it knows where the blocks lie.
  void pull_b() {
    ASSERT_TRUE(w.b.pull_ledger3().ok());
    const vault::FolderRecord record = w.b.resolve_folder("Docs").value().first;
    const auto view = w.b.ledger3().view3().value();
    auto pulled = engine::folder3::pull_folder_records(w.b, *record::parse_id16(record.folder_id.str()), view);
    ASSERT_TRUE(pulled.ok()) << pulled.error().full();
  }

  void publish_a() {
    auto [record, root] = w.a.resolve_folder("Docs").value();
    auto published = w.a.trash_publish(record, static_cast<int64_t>(engine::now_secs()));
    ASSERT_TRUE(published.ok()) << published.error().full();
    EXPECT_TRUE(*published);
    auto committed = w.a.commit3();
    ASSERT_TRUE(committed.ok()) << committed.error().full();
    pull_b();
  }
};

TEST(TrashRestore, AFileDeletedOnOneDeviceComesBackOnAnother) {
  SharedFolder f;
  const std::string content = "the quarterly figures, kept safe";
  const TrashEntry entry = f.delete_on_a({{"reports/q3.txt", content}}).at("reports/q3.txt");
  f.publish_a();

  // A file of the same name already lives on B: it is never overwritten.
  fs::create_directories(f.dir_b / "reports");
  std::ofstream(f.dir_b / "reports" / "q3.txt") << "B's own file";

  auto plan = f.w.b.trash_restore_plan("Docs", {"/reports/"}, std::nullopt);
  ASSERT_TRUE(plan.ok()) << plan.error().full();
  EXPECT_EQ(plan->files, 1u);
  EXPECT_EQ(plan->bytes, content.size());
  EXPECT_EQ(plan->targets,
            (std::vector<std::pair<std::string, std::string>>{{"reports/q3.txt", "reports/q3 (restored).txt"}}));

  auto report = f.w.b.trash_restore("Docs", {"reports"}, std::nullopt, false);
  ASSERT_TRUE(report.ok()) << report.error().full();
  ASSERT_EQ(report->restored.size(), 1u) << (report->unavailable.empty() ? "" : report->unavailable[0]);
  EXPECT_EQ(report->restored[0].to, "reports/q3 (restored).txt");
  EXPECT_EQ(report->from_storages, 1u);
  EXPECT_EQ(read_all(f.dir_b / "reports" / "q3 (restored).txt"), content);
  EXPECT_EQ(read_all(f.dir_b / "reports" / "q3.txt"), "B's own file");

  const vault::FolderRecord record = f.w.b.resolve_folder("Docs").value().first;
  const TrashCache cache = Engine::load_trash_cache(f.w.b.home(), record.folder_id);
  ASSERT_TRUE(cache.own_removed.contains(entry.id));
  EXPECT_TRUE(cache.own_removed.at(entry.id).restored);
  EXPECT_TRUE(cache.queued.contains(entry.id));
  EXPECT_TRUE(f.w.b.trash_sets(record, static_cast<int64_t>(engine::now_secs())).live.empty());

  // Nothing is left to restore.
  auto again = f.w.b.trash_restore_plan("Docs", {"reports"}, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full(), "nothing in the trash of Docs matches reports");
}

// A name that looked free when planned but is taken when the file is placed
// (here a dangling link the plan's look-up sees through) is never written
// over; a linked directory inside the folder never takes a write outside it.
TEST(TrashRestore, NeverWritesOverAFileThatAppearedNorThroughALink) {
  SharedFolder f;
  f.delete_on_a({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  f.publish_a();
  fs::create_directories(f.dir_b);
  const fs::path outside = f.w.home_a.dir() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(f.w.home_a.dir() / "nowhere", f.dir_b / "a.txt");
  fs::create_symlink(outside, f.dir_b / "sub");

  auto report = f.w.b.trash_restore("Docs", {"a.txt"}, std::nullopt, false);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_TRUE(report->restored.empty());
  EXPECT_EQ(report->unavailable, std::vector<std::string>{"a.txt: a.txt appeared meanwhile"});
  EXPECT_FALSE(fs::exists(f.w.home_a.dir() / "nowhere"));

  auto linked = f.w.b.trash_restore("Docs", {"sub"}, std::nullopt, false);
  EXPECT_FALSE(linked.ok());
  EXPECT_TRUE(fs::is_empty(outside));

  // Both entries stay in the trash.
  const vault::FolderRecord record = f.w.b.resolve_folder("Docs").value().first;
  EXPECT_EQ(f.w.b.trash_sets(record, static_cast<int64_t>(engine::now_secs())).live.size(), 2u);
}

}  // namespace
}  // namespace brimlo
