// Changing the trash settings: the days for the vault or one folder, and the
// storage that keeps trashed blocks.
#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/storage_identity.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/trash_settings.h"
#include "core/engine/trash_status.h"
#include "core/trash3/settings.h"

namespace brimlo {

namespace {

// The trash record's own bound on days.
constexpr uint32_t kMaxTrashDays = trash3::kMaxRetentionDays;

Status apply_days(TrashSettings& settings, const vault::Keyring& keyring, std::optional<uint32_t> days,
                  std::optional<std::string_view> folder) {
  if (folder) {
    if (!days) return Error("give --days with --folder");
    if (*days > kMaxTrashDays) return Error::fmt("the trash keeps files at most {} days", kMaxTrashDays);
    const vault::FolderRecord* record = keyring.find(*folder);
    if (record == nullptr || !record->live() || record->is_backup()) return Error::fmt("unknown folder {}", *folder);
    if (*days == 0)
      settings.folder_days.erase(record->folder_id.str());  // follows the vault again
    else
      settings.folder_days[record->folder_id.str()] = *days;
    return {};
  }
  if (!days) return {};
  if (*days == 0 || *days > kMaxTrashDays) return Error::fmt("the trash keeps files from 1 to {} days", kMaxTrashDays);
  settings.days = *days;
  return {};
}

}  // namespace

Result<TrashStatus> Engine::trash_set(std::optional<uint32_t> days, std::optional<std::string_view> folder,
                                      const TrashStorageChoice& storage) {
  if (local_vault_.member) return Error("a member device cannot change the owner's trash settings");
  TrashSettings settings = BRIMLO_TRY(trash_settings_fresh());
  BRIMLO_TRY(apply_days(settings, keyring_, days, folder));
  if (storage.kind == TrashStorageChoice::Kind::None) {
    settings.storage.reset();
    settings.storage_id.reset();
  } else if (storage.kind == TrashStorageChoice::Kind::Named) {
    const StorageSpec* spec = engine::configured_storage(config_, storage.name);
    if (spec == nullptr) return Error::fmt("unknown storage {}", storage.name);
    if (engine::is_carrier(*spec))
      return Error::fmt("{} is a transferrer: it carries blocks between devices and cannot keep the trash",
                        storage.name);
    const bool another = std::any_of(config_.storages.begin(), config_.storages.end(), [&](const StorageSpec& s) {
      return s.name() != storage.name && !engine::is_carrier(s);
    });
    if (!another)
      return Error::fmt("{} is the only storage of this vault: the trash storage must be another one", storage.name);
    settings.storage = storage.name;
    settings.storage_id.reset();
    // A pool has no identity; another storage that cannot be read is found again by name.
    if (!std::holds_alternative<StorageSpec::Pool>(spec->v))
      if (auto opened = open_spec(*spec); opened.ok())
        if (auto identity = engine::storage_identity(**opened); identity.ok()) settings.storage_id = *identity;
  }
  BRIMLO_TRY(publish_trash_settings(std::move(settings)));
  BRIMLO_TRY(trash_refresh(true));
  return trash_status_cached();
}

}  // namespace brimlo
