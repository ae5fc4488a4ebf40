#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/folder_mounts.h"
#include "core/json.h"
#include "core/util.h"
#include "core/membership3/session.h"
#include "tests/support/device_pair.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;
namespace fs = std::filesystem;

const std::string kId = "abcdef01234567890000000000000001";

vault::FolderRecord record(std::string id, std::string name, bool with_key = true) {
  vault::FolderRecord r;
  r.folder_id = Id::from_text_unchecked(std::move(id));
  r.name = std::move(name);
  if (with_key) r.key_hex = SecretText(std::string(64, 'a'));
  return r;
}

void keep(Engine& e, vault::FolderRecord r) {
  Id id = r.folder_id;
  e.keyring().folders.insert_or_assign(id, std::move(r));
  const auto& v = e.local_vault();
  ASSERT_TRUE(e.keyring().save(e.home(), e.device_keys().master, v.vault_id, v.device_id).ok());
}

json::Value read(const fs::path& p) {
  auto v = util::read_json<json::Value>(p);
  EXPECT_TRUE(v.ok()) << p;
  return v.ok() ? *v : json::Value();
}

void attached(Engine& e, const std::string& name, const fs::path& dir) {
  keep(e, record(kId, name));
  auto id = e.attach_folder(name, dir, false);
  ASSERT_TRUE(id.ok()) << id.error().full();
}

void touch(const fs::path& p, std::string_view text = "") {
  std::ofstream(p) << text;
}

TEST(FolderMounts, AttachWritesMountAndMarkerAndAnotherEngineSeesIt) {
  EngineHome h;
  Engine a = h.open();
  Engine b = h.open();
  keep(a, record(kId, "Photos"));
  fs::path dir = h.dir() / "link-parent" / "photos";
  fs::create_directories(h.dir() / "real");
  fs::create_directory_symlink(h.dir() / "real", h.dir() / "link-parent");

  auto id = a.attach_folder("abcdef01", dir / "." / ".." / "photos", true);  // an id prefix of 8
  ASSERT_TRUE(id.ok()) << id.error().full();
  EXPECT_EQ(*id, kId);
  json::Value config = read(h.home() / "config.json");
  ASSERT_EQ(config["folders"].size(), 1u);
  const json::Value& mount = config["folders"][0];
  EXPECT_EQ(mount["folder_id"], kId);
  EXPECT_EQ(mount["path"], fs::canonical(h.dir() / "real").string() + "/photos") << "links resolved";
  EXPECT_EQ(mount["selective"], true);
  EXPECT_EQ(mount["encrypted"], false);
  json::Value marker = read(dir / ".brimlo-folder");
  EXPECT_EQ(marker["brimlo"], "folder");
  EXPECT_EQ(marker["folder_id"], kId);
  EXPECT_EQ(marker["name"], "Photos");

  ASSERT_TRUE(b.exclusive([](Engine&) -> Status { return {}; }).ok());
  ASSERT_EQ(b.config().folders.size(), 1u) << "the other engine read the new configuration";
  EXPECT_TRUE(Engine::mount_is_selective(b.config().folders, kId));

  auto again = a.attach_folder("Photos", h.dir() / "elsewhere", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full(), "folder Photos is already attached");
}

// A folder made on another device is found by reading the storages before
// it is called unknown.
TEST(FolderMounts, AttachReadsTheMembershipBeforeCallingAFolderUnknown) {
  testing::DevicePair w;
  ASSERT_TRUE(w.b.refresh_members().ok());
  auto created = w.a.with_enrolled([](membership3::Membership& m) { return m.create_folder("Docs", {}); });
  ASSERT_TRUE(created.ok()) << created.error().full();
  auto attached = w.b.attach_folder("Docs", w.home_a.dir() / "docs", false);
  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().full(),
            "this device holds no key of folder Docs: ask for it with `brimlo folder request Docs` or with Request "
            "access on the Files page, and approve it on a device that has the folder");
}

TEST(FolderMounts, AttachRefusals) {
  EngineHome h;
  Engine e = h.open();
  keep(e, record(kId, "Keyless", false));
  vault::FolderRecord backup = record("abcdef01234567890000000000000002", "Old laptop");
  backup.backup = vault::BackupInfo{.source_device = "d", .source_path = "/x"};
  keep(e, backup);
  struct Case {
    std::string text, message;
  } cases[] = {
      {"Nothing", "unknown folder Nothing; run pull first"},
      {"abcdef0", "unknown folder abcdef0; run pull first"},  // 7 digits are no prefix
      {"Keyless",
       "this device holds no key of folder Keyless: ask for it with `brimlo folder request Keyless` or with "
       "Request access on the Files page, and approve it on a device that has the folder"},
      {"Old laptop",
       "Old laptop is a backup: backups are never attached; restore it into a directory instead (brimlo backup "
       "restore)"},
  };
  for (const auto& c : cases) {
    auto r = e.attach_folder(c.text, h.dir() / "target", false);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full(), c.message);
  }
  EXPECT_TRUE(e.config().folders.empty());
}

TEST(FolderMounts, DetachKeepsFilesAndDropsLocalState) {
  EngineHome h;
  Engine e = h.open();
  fs::path dir = h.dir() / "docs";
  attached(e, "Docs", dir);
  // A second mount of the same folder goes too.
  e.config().folders.push_back(vault::FolderMount{.folder_id = kId, .path = h.dir() / "other"});
  touch(dir / "note.txt", "kept");
  Id id = Id::from_text_unchecked(kId);
  touch(Engine::state_path(e.home(), id), "{}");
  touch(Engine::marker_flag(e.home(), id));

  ASSERT_TRUE(e.detach_folder("Docs").ok());
  EXPECT_TRUE(read(h.home() / "config.json")["folders"].empty());
  EXPECT_TRUE(fs::exists(dir / "note.txt"));
  EXPECT_TRUE(fs::exists(dir / ".brimlo-folder"));
  EXPECT_FALSE(fs::exists(Engine::state_path(e.home(), id)));
  EXPECT_FALSE(fs::exists(Engine::marker_flag(e.home(), id)));
  auto twice = e.detach_folder("Docs");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().full(), "folder Docs is not attached on this device");

  // Attaching again starts from a fresh mount.
  ASSERT_TRUE(e.attach_folder("Docs", dir, false).ok());
  EXPECT_EQ(e.config().folders.size(), 1u);
  EXPECT_FALSE(e.config().folders[0].encrypted);
}

TEST(FolderMounts, SelectiveAndEncryptedHere) {
  EngineHome h;
  Engine e = h.open();
  fs::path dir = h.dir() / "music";
  attached(e, "Music", dir);

  // Saved even when nothing changes: the file is rewritten.
  fs::remove(h.home() / "config.json");
  ASSERT_TRUE(e.set_selective("Music", false).ok());
  EXPECT_TRUE(fs::exists(h.home() / "config.json"));
  ASSERT_TRUE(e.set_selective("Music", true).ok());
  EXPECT_TRUE(Engine::mount_is_selective(e.config().folders, kId));

  ASSERT_TRUE(e.set_encrypted_here("Music", true).ok());
  EXPECT_TRUE(Engine::mount_is_encrypted(e.config().folders, kId));
  EXPECT_FALSE(fs::exists(dir / ".brimlo-folder")) << "a sealed folder has no marker";
  EXPECT_EQ(read(h.home() / "config.json")["folders"][0]["encrypted"], true);

  Id id = Id::from_text_unchecked(kId);
  touch(Engine::state_path(e.home(), id), R"({"files": {"a": {"deleted": true}, "b": {"deleted": false}}})");
  auto off = e.set_encrypted_here("Music", false);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().full(),
            "Music keeps its files encrypted on this device; detach it and attach it again to keep plain files");
  EXPECT_TRUE(Engine::mount_is_encrypted(e.config().folders, kId));

  touch(Engine::state_path(e.home(), id), R"({"files": {"a": {"deleted": true}}})");
  ASSERT_TRUE(e.set_encrypted_here("Music", false).ok());
  EXPECT_TRUE(fs::exists(dir / ".brimlo-folder")) << "the marker is back";

  // Without a directory no marker is written, and the switch still succeeds.
  ASSERT_TRUE(e.set_encrypted_here("Music", true).ok());
  fs::remove_all(dir);
  fs::remove(Engine::state_path(e.home(), id));
  ASSERT_TRUE(e.set_encrypted_here("Music", false).ok());
  EXPECT_FALSE(fs::exists(dir));
}

TEST(FolderMounts, HeldFolderRefusesSelective) {
  EngineHome h;
  Engine e = h.open();
  keep(e, record(kId, "Work"));
  ASSERT_TRUE(e.attach_folder("Work", h.dir() / "work", false).ok());
  json::Value hold = json::Value::object();
  hold["token"] = "t";
  hold["folders"] = json::Value::array({kId});
  hold["pid"] = static_cast<uint32_t>(::getpid());
  hold["started_utc"] = 0;
  hold["until_utc"] = static_cast<int64_t>(engine::now_secs()) + 300;
  ASSERT_TRUE(util::write_json(h.home() / "state" / "restic-hold.json", hold).ok());
  auto r = e.set_selective("Work", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "folder Work is held while restic backs it up; try again when the backup is done");

  hold["until_utc"] = 1;  // lapsed
  ASSERT_TRUE(util::write_json(h.home() / "state" / "restic-hold.json", hold).ok());
  EXPECT_TRUE(e.set_selective("Work", true).ok());
}

TEST(FolderMounts, MinimumFreeSpace) {
  EngineHome h;
  Engine e = h.open();
  keep(e, record(kId, "Video"));
  EXPECT_EQ(e.folder_min_free(kId), MinFree::percent(500)) << "not attached";
  ASSERT_TRUE(e.attach_folder("Video", h.dir() / "video", false).ok());
  EXPECT_EQ(e.folder_min_free(kId), MinFree::percent(500)) << "no setting";
  ASSERT_TRUE(e.set_folder_min_free("Video", MinFree::bytes(10'000'000'000)).ok());
  EXPECT_EQ(e.folder_min_free(kId), MinFree::bytes(10'000'000'000));
  EXPECT_EQ(read(h.home() / "config.json")["folders"][0]["min_free"], "10000000000");
  auto r = e.set_folder_min_free("Nothing", MinFree::bytes(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full(), "unknown folder Nothing");
}

}  // namespace
}  // namespace brimlo
