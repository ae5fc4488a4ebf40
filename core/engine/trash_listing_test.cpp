#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/history.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_settings.h"
#include "core/engine/trash_status.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;

// A device with the folder "Docs", the storage "disk" and the transferrer "carry".
struct TrashWorld {
  testing::EngineHome h;
  Engine e = h.open();
  vault::FolderRecord docs;

  TrashWorld() {
    e.config().storages = {StorageSpec{StorageSpec::LocalDir{.name = "disk", .path = h.dir() / "disk"}},
                           StorageSpec{StorageSpec::LocalDir{.name = "carry", .path = h.dir() / "carry", .carrier = true}}};
    docs.folder_id = Id::from_text_unchecked("abcdef01234567890000000000000001");
    docs.name = "Docs";
    docs.key_hex = SecretText(std::string(64, 'a'));
    e.keyring().folders.insert_or_assign(docs.folder_id, docs);
    vault::FolderMount m;
    m.folder_id = docs.folder_id.str();
    m.path = h.dir() / "docs";
    e.config().folders.push_back(m);
    EXPECT_TRUE(e.config().save(e.home()).ok());
  }
};

TEST(TrashSet, RefusalsComeBeforeAnyChange) {
  TrashWorld w;
  using Kind = TrashStorageChoice::Kind;
  struct Case {
    std::optional<uint32_t> days;
    std::optional<std::string_view> folder;
    TrashStorageChoice storage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, {}, {}, "the trash keeps files from 1 to 3650 days"},
      {3651, {}, {}, "the trash keeps files from 1 to 3650 days"},
      {{}, "Docs", {}, "give --days with --folder"},
      {3651, "Docs", {}, "the trash keeps files at most 3650 days"},
      {3, "Nope", {}, "unknown folder Nope"},
      {{}, {}, {Kind::Named, "nope"}, "unknown storage nope"},
      {{}, {}, {Kind::Named, "carry"},
       "carry is a transferrer: it carries blocks between devices and cannot keep the trash"},
      {{}, {}, {Kind::Named, "disk"}, "disk is the only storage of this vault: the trash storage must be another one"},
  };
  for (const Case& c : cases) {
    auto r = w.e.trash_set(c.days, c.folder, c.storage);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().full(), c.error);
  }
  EXPECT_FALSE(w.e.load_settings_cache().settings);
}

TEST(TrashSet, ChangesArePublishedAndTheStatusShowsThem) {
  TrashWorld w;
  w.e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = "cloud", .path = w.h.dir() / "cloud"}});
  auto status = w.e.trash_set(3650, std::nullopt, {TrashStorageChoice::Kind::Named, "disk"});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->days, 3650u);
  EXPECT_EQ(status->storage, "disk");
  EXPECT_EQ(status->storage_here, "disk");
  EXPECT_TRUE(status->notes.empty());

  status = w.e.trash_set(7, "Docs", {});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->folder_days, (std::map<std::string, uint32_t>{{"Docs", 7}}));
  status = w.e.trash_set(0, "Docs", {TrashStorageChoice::Kind::None});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_TRUE(status->folder_days.empty());
  EXPECT_EQ(status->storage, std::nullopt);
  // The empty trash.
  EXPECT_EQ(status->entries, 0u);
  EXPECT_EQ(status->next_expiry_utc, std::nullopt);
  EXPECT_EQ(status->last_upkeep_utc, std::nullopt);
  EXPECT_TRUE(status->by_storage.empty());
}

TEST(TrashStatus, ListsNewestFirstThenByPathAndCountsLocalCopies) {
  TrashWorld w;
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  TrashCache cache;
  for (const auto& [path, when] : std::vector<std::pair<std::string, int64_t>>{{"b.txt", now}, {"a.txt", now}, {"c.txt", now - 10}}) {
    manifest::FileState state;
    state.path = path;
    cache.own.push_back(engine::trash::entry_of(state, w.docs.folder_id.str(), w.e.local_vault().device_id.str(), 1, when));
  }
  ASSERT_TRUE(Engine::save_trash_cache(w.e.home(), w.docs.folder_id, cache).ok());
  const fs::path local = w.e.home() / "trash" / w.docs.folder_id.str();
  fs::create_directories(local / "sub");
  std::ofstream(local / "sub" / "kept") << "12345";
  fs::create_symlink(local / "sub" / "kept", local / "link");

  auto rows = w.e.trash_list(std::nullopt);
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  std::vector<std::string> paths;
  for (const TrashItem& row : *rows) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ((*rows)[0].expires_utc, now + 30 * 86'400);

  SettingsCache settings;
  settings.settings = TrashSettings{};
  settings.settings->storage = "elsewhere";
  ASSERT_TRUE(w.e.save_settings_cache(settings).ok());
  auto status = w.e.trash_status_cached();
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->entries, 3u);
  EXPECT_EQ(status->next_expiry_utc, now - 10 + 30 * 86'400);
  EXPECT_EQ(status->local_copies, 1u);
  EXPECT_EQ(status->local_copy_bytes, 5u);
  EXPECT_EQ(status->notes, (std::vector<std::string>{
                               "the trash storage elsewhere is not a storage of this device: this device keeps trashed "
                               "blocks where they are"}));
}

TEST(TrashStatus, AFolderWithoutAKeyHereIsRefusedByNameAndLeftOutOtherwise) {
  TrashWorld w;
  vault::FolderRecord shared;
  shared.folder_id = Id::from_text_unchecked("abcdef01234567890000000000000002");
  shared.name = "Shared";
  w.e.keyring().folders.insert_or_assign(shared.folder_id, shared);

  auto named = w.e.trash_list("Shared");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().full(), engine::no_folder_key("Shared").full());
  auto all = w.e.trash_list(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error().full();
  EXPECT_TRUE(all->empty());
  auto status = w.e.trash_status_cached();
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->entries, 0u);
}

TEST(EngineHistory, SettingsChangesArePublishedAndReported) {
  TrashWorld w;
  auto status = w.e.history_set({.days = 45});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->days, 45u);
  ASSERT_EQ(status->folders.size(), 1u);
  EXPECT_EQ(status->folders[0].days, 45u);
  EXPECT_EQ(w.e.load_settings_cache().settings->history_days, 45u);

  status = w.e.history_set({.folder = "Docs", .off = true});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ(status->folder_days, (std::map<std::string, uint32_t>{{"Docs", 0}}));
  EXPECT_EQ(status->folders[0].days, std::nullopt);
  const json::Value j = status->to_json();
  EXPECT_EQ(j.at("folders").at(0).at("days"), nullptr);
  EXPECT_EQ(j.at("schedule").size(), 4u);
  EXPECT_EQ(j.at("storage"), nullptr);

  EXPECT_EQ(w.e.history_set({.days = 0}).error().full(), "use --off to keep no versions");
}

}  // namespace
}  // namespace brimlo
