#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/record/kinds.h"
#include "core/storage_local.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

struct World {
  EngineHome h;
  Engine e = h.open();
  std::string id;

  World() {
    for (const char* name : {"s1", "s2"}) h.add_storage(e, name);
    auto added = e.add_folder("Docs", dir());
    EXPECT_TRUE(added.ok()) << added.error().full();
    if (added.ok()) id = *added;
  }
  fs::path dir() const { return h.dir() / "docs"; }
  Id folder() const { return Id::from_text_unchecked(id); }
  void put(const char* storage, const std::string& key) {
    fs::path p = h.dir() / storage / key;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  bool has(const char* storage, const std::string& key) const { return fs::exists(h.dir() / storage / key); }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "{}";
}

TEST(FolderRemove, RemovalForgetsTheFolderHereAndLeavesItsFiles) {
  World w;
  vault::BackupSource backup;
  backup.folder_id = w.id;
  backup.path = w.h.dir() / "b";
  w.e.config().backups.push_back(backup);
  ASSERT_TRUE(w.e.config().save(w.e.home()).ok());
  const fs::path local[] = {Engine::state_path(w.e.home(), w.folder()), Engine::marker_flag(w.e.home(), w.folder()),
                            w.e.home() / "state" / "notes" / (w.id + ".json")};
  for (const auto& p : local) touch(p);
  w.put("s1", "manifests/" + w.id + "/kept");

  auto removed = w.e.remove_folder(w.id.substr(0, 8), false);
  ASSERT_TRUE(removed.ok()) << removed.error().full();
  EXPECT_EQ(*removed, 0u);
  EXPECT_TRUE(w.has("s1", "manifests/" + w.id + "/kept")) << "nothing deleted without purging";
  for (const auto& p : local) EXPECT_FALSE(fs::exists(p)) << p;
  auto config = vault::Config::load(w.e.home());
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(config->folders.empty());
  EXPECT_TRUE(config->backups.empty());
  ASSERT_TRUE(w.e.keyring().folders.contains(w.folder()));
  EXPECT_GT(w.e.keyring().folders.at(w.folder()).removed_utc, 0) << "kept as a tombstone";
  EXPECT_TRUE(fs::exists(w.dir() / ".brimlo-folder"));

  // The name is free again, and kept as given.
  auto again = w.e.add_folder(" docs ", w.h.dir() / "docs2");
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(w.e.keyring().folders.at(Id::from_text_unchecked(*again)).name, " docs ");

  auto unknown = w.e.remove_folder(w.id, false);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().full(), "unknown folder " + w.id);
}

TEST(FolderRemove, ATombstoneIsNeverZero) {
  World w;
  vault::FolderRecord rec = w.e.keyring().folders.at(w.folder());
  ASSERT_TRUE(w.e.forget_folder(rec, 0).ok());
  EXPECT_EQ(w.e.keyring().folders.at(w.folder()).removed_utc, 1);
}

TEST(FolderRemove, Refusals) {
  {
    EngineHome h;
    h.make_member();
    Engine e = h.open();
    auto r = e.remove_folder("nothing", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "a member device cannot remove the owner's folders");
  }
  World w;
  w.e.config().storages.clear();
  auto none = w.e.remove_folder("Docs", false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().full(), "this device has no storage to publish the removal to");

  World down;
  for (const char* s : {"s1", "s2"})
    EXPECT_TRUE(down.e.health().failed(s, Error("no route to the storage", ErrorKind::StorageDown)));
  auto unreachable = down.e.remove_folder("Docs", false);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().full().starts_with("no storage could be reached to read the membership: "))
      << unreachable.error().full();
  EXPECT_EQ(down.e.config().folders.size(), 1u) << "nothing removed";
}

TEST(FolderRemove, PurgeDropsThePacksOnceAndDeletesTheFolderRecords) {
  World w;
  const auto fid = record::parse_id16(w.id).value();
  ledger3::Hash32 pack{};
  pack.fill(0x5a);
  const std::string key = packs::pack_key(hex::encode(pack));
  w.e.ledger3().core().pending.push_back(ledger3::Event{ledger3::PackStored{"s1", pack, 1, fid, 0}});
  ASSERT_TRUE(w.e.commit3().ok());
  w.put("s1", key);
  const std::string records[] = {"manifests/" + w.id + "/a", "vault/strongroom/" + w.id + "/b"};
  for (const auto& r : records) w.put("s2", r);
  const std::string other = "maps/00000000000000000000000000000001/c";
  w.put("s2", other);

  auto removed = w.e.remove_folder("Docs", true);
  ASSERT_TRUE(removed.ok()) << removed.error().full();
  EXPECT_EQ(*removed, 3u);
  EXPECT_FALSE(w.has("s1", key));
  for (const auto& r : records) EXPECT_FALSE(w.has("s2", r)) << r;
  EXPECT_TRUE(w.has("s2", other)) << "another folder's records stay";
  auto view = w.e.ledger3().view3();
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_TRUE(view->dropped_from(pack, "s1"));
  EXPECT_TRUE(view->holders(pack).empty());
}

}  // namespace
}  // namespace brimlo
