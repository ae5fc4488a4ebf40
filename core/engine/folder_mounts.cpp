// Attaching and detaching folders on this device, and the per-device ways of
// keeping one: selective, encrypted here, minimum free space.
#include "core/engine/folder_mounts.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "core/engine/engine.h"
#include "core/engine/folder_safety.h"
#include "core/engine/logged.h"
#include "core/hex.h"
#include "core/names.h"
#include "core/storage.h"
#include "core/util.h"
#include "core/vault/folder_keys.h"

namespace brimlo {
namespace engine {

Result<std::string> canonical(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::canonical(path, ec);
  if (ec) return Error::os(ec.value());
  // Local paths here never carry a verbatim prefix; lossy text keeps odd bytes visible.
  return storage::lossy_utf8(c.native());
}

std::string folded_name(std::string_view name) { return names::lower(hex::trim(name)); }

}  // namespace engine

namespace {

Status make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::os(ec.value());
  return {};
}

bool any_mount(const std::vector<vault::FolderMount>& mounts, std::string_view folder_id,
               bool vault::FolderMount::*flag) {
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const vault::FolderMount& m) { return m.folder_id == folder_id && m.*flag; });
}

// A record with no key of its own and none to unlock.
bool keyless(const vault::FolderRecord& r) { return !r.strongroom && r.key_hex.empty() && r.epoch_keys.empty(); }

// Whether the folder state lists a file that is not a tombstone.
Result<bool> has_live_files(const std::filesystem::path& state) {
  json::Value v = BRIMLO_TRY(util::read_json_or_default<json::Value>(state));
  if (!v.is_object()) return false;
  auto files = v.find("files");
  if (files == v.end() || !files->is_object()) return false;
  for (const auto& [path, entry] : files->items()) {
    auto deleted = entry.find("deleted");
    if (deleted == entry.end() || !deleted->is_boolean() || !deleted->get<bool>()) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path Engine::marker_flag(const std::filesystem::path& home, const Id& folder) {
  return home / "state" / (folder.str() + ".marked");
}

Result<std::string> Engine::attach_folder(std::string_view folder, const std::filesystem::path& dir, bool selective) {
  return engine::logged_on<Result<std::string>>("attach folder", folder, [&] {
    return exclusive([&](Engine&) -> Result<std::string> {
      if (const vault::FolderRecord* backup = keyring_.find_backup(folder))
        return Error::fmt(
            "{} is a backup: backups are never attached; restore it into a directory instead (brimlo backup restore)",
            backup->name);
      // A folder made or shared on another device may not be in the keyring
      // yet: read this device's copy of the membership, then the storages.
      auto missing = [&] {
        const vault::FolderRecord* r = keyring_.find(folder);
        return !r || keyless(*r);
      };
      if (missing() && !local_vault_.member) {
        if (Status local = load_members3_local(); !local.ok())
          log::debug(engine::kLogTarget, "membership not read from this device's copy: {}", local.error().full());
        if (missing()) (void)refresh_members();
      }
      const vault::FolderRecord* found = keyring_.find(folder);
      if (!found) return Error::fmt("unknown folder {}; run pull first", folder);
      vault::FolderRecord record = *found;
      for (const auto& m : config_.folders)
        if (m.folder_id == record.folder_id.str()) return Error::fmt("folder {} is already attached", record.name);
      if (!record.strongroom) {
        if (keyless(record)) BRIMLO_TRY(with_key(record));  // the message that tells how to get the key
        BRIMLO_TRY(record.keys());
      }
      BRIMLO_TRY(make_dirs(dir));
      std::string path = BRIMLO_TRY(engine::canonical(dir));
      vault::FolderMount mount;
      mount.folder_id = record.folder_id.str();
      mount.path = path;
      mount.selective = selective;
      config_.folders.push_back(std::move(mount));
      BRIMLO_TRY(config_.save(home_));
      BRIMLO_TRY(engine::folder_safety::write_marker_for(path, record.folder_id, record.name));
      return record.folder_id.str();
    });
  });
}

Status Engine::detach_folder(std::string_view folder) {
  return engine::logged_on<Status>("detach folder", folder, [&] {
    return exclusive([&](Engine&) -> Status {
      auto [record, path] = BRIMLO_TRY(resolve_folder(folder));
      return detach_mount(record);
    });
  });
}

Status Engine::detach_mount(const vault::FolderRecord& record) {
  auto& mounts = config_.folders;
  auto gone = std::remove_if(mounts.begin(), mounts.end(),
                             [&](const vault::FolderMount& m) { return m.folder_id == record.folder_id.str(); });
  if (gone != mounts.end()) {
    mounts.erase(gone, mounts.end());
    BRIMLO_TRY(config_.save(home_));
  }
  std::error_code ec;
  std::filesystem::remove(state_path(home_, record.folder_id), ec);
  std::filesystem::remove(marker_flag(home_, record.folder_id), ec);
  return note_written();
}

Status Engine::set_selective(std::string_view folder, bool on) {
  return engine::logged_on<Status>("set selective", folder, [&] {
    return exclusive([&](Engine&) -> Status {
      auto [record, path] = BRIMLO_TRY(resolve_folder(folder));
      if (is_held(record))
        return Error::fmt("folder {} is held while restic backs it up; try again when the backup is done",
                          record.name);
      for (auto& m : config_.folders)
        if (m.folder_id == record.folder_id.str()) m.selective = on;
      return config_.save(home_);
    });
  });
}

Status Engine::set_encrypted_here(std::string_view folder, bool on) {
  return engine::logged_on<Status>("set encrypted here", folder, [&]() -> Status {
    auto [record, path] = BRIMLO_TRY(resolve_folder(folder));
    if (!on && mount_is_encrypted(config_.folders, record.folder_id.str()) &&
        BRIMLO_TRY(has_live_files(state_path(home_, record.folder_id))))
      return Error::fmt("{} keeps its files encrypted on this device; detach it and attach it again to keep plain files",
                        record.name);
    for (auto& m : config_.folders)
      if (m.folder_id == record.folder_id.str()) m.encrypted = on;
    BRIMLO_TRY(config_.save(home_));
    BRIMLO_TRY(note_written());
    auto [again, dir] = BRIMLO_TRY(resolve_folder(folder));
    if (on) {
      // A folder kept sealed has no plain files, so nothing for a marker to guard.
      std::error_code ec;
      std::filesystem::remove(dir / engine::folder_safety::kMarkerFile, ec);
      return {};
    }
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
      BRIMLO_TRY(engine::folder_safety::write_marker_for(dir, again.folder_id, again.name));
    return {};
  });
}

bool Engine::mount_is_selective(const std::vector<vault::FolderMount>& mounts, std::string_view folder_id) {
  return any_mount(mounts, folder_id, &vault::FolderMount::selective);
}

bool Engine::mount_is_encrypted(const std::vector<vault::FolderMount>& mounts, std::string_view folder_id) {
  return any_mount(mounts, folder_id, &vault::FolderMount::encrypted);
}

MinFree Engine::folder_min_free(std::string_view folder_id) const {
  for (const auto& m : config_.folders)
    if (m.folder_id == folder_id) return m.min_free.value_or(engine::default_min_free());
  return engine::default_min_free();
}

Status Engine::set_folder_min_free(std::string_view folder, const MinFree& min_free) {
  auto [record, path] = BRIMLO_TRY(resolve_folder(folder));
  const std::string id = record.folder_id.str();
  auto mount = std::find_if(config_.folders.begin(), config_.folders.end(),
                            [&id](const vault::FolderMount& m) { return m.folder_id == id; });
  if (mount == config_.folders.end()) return Error::fmt("folder {} is not attached on this device", record.name);
  mount->min_free = min_free;
  BRIMLO_TRY(config_.save(home_));
  // The next space check judges the folder by the new setting.
  freespace::forget(freespace::Place::folder(record.name));
  return note_written();
}

bool Engine::is_held(const vault::FolderRecord& record) const {
  auto read = util::read_json<json::Value>(home_ / "state" / "restic-hold.json");
  if (!read.ok() || !read->is_object()) return false;  // no readable hold: none
  const json::Value& hold = *read;
  auto folders = hold.find("folders");
  auto pid = hold.find("pid");
  auto until = hold.find("until_utc");
  if (folders == hold.end() || !folders->is_array() || pid == hold.end() || !pid->is_number_unsigned() ||
      until == hold.end() || !until->is_number_integer())
    return false;
  if (static_cast<int64_t>(engine::now_secs()) >= until->get<int64_t>()) return false;
  auto holder = pid->get<uint64_t>();
  if (holder == 0 || holder > 0x7fffffff) return false;
  // The holder must still run; a process we may not signal still counts.
  if (::kill(static_cast<pid_t>(holder), 0) != 0 && errno != EPERM) return false;
  return std::any_of(folders->begin(), folders->end(),
                     [&](const json::Value& f) { return f.is_string() && f.get<std::string>() == record.folder_id.str(); });
}

}  // namespace brimlo
