// Listing the trash and summing it up, from the caches after a refresh.
#include <algorithm>
#include <set>

#include "core/engine/engine.h"
#include "core/engine/folder3/engine_records.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/trash_cache.h"
#include "core/engine/trash_settings.h"
#include "core/engine/trash_status.h"
#include "core/engine/trash_view.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/vault/folder_keys.h"

namespace brimlo {

namespace {

constexpr int64_t kDay = 86'400;

json::Value optional_value(const auto& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Regular files under the folder's local trash, not following links; what
// cannot be read is skipped.
std::pair<uint64_t, uint64_t> local_trash(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  uint64_t files = 0, bytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    ++files;
    std::error_code size_ec;
    const uint64_t size = it->file_size(size_ec);
    if (!size_ec) bytes += size;
  }
  return {files, bytes};
}

}  // namespace

json::Value TrashItem::to_json() const {
  json::Value j = json::Value::object();
  j["folder"] = folder;
  j["folder_id"] = folder_id;
  j["id"] = id;
  j["path"] = path;
  j["size"] = size;
  j["deleted_utc"] = deleted_utc;
  j["deleted_by"] = deleted_by;
  j["deleted_by_id"] = deleted_by_id;
  j["expires_utc"] = expires_utc;
  j["local_copy"] = local_copy;
  j["storages"] = storages;
  j["cold_only"] = cold_only;
  return j;
}

json::Value TrashStatus::to_json() const {
  json::Value j = json::Value::object();
  j["days"] = days;
  j["folder_days"] = json::object_of(folder_days);
  j["storage"] = optional_value(storage);
  j["storage_here"] = optional_value(storage_here);
  j["storage_cold"] = storage_cold;
  j["notes"] = notes;
  j["entries"] = entries;
  j["bytes"] = bytes;
  j["by_storage"] = json::object_of(by_storage);
  j["local_copies"] = local_copies;
  j["local_copy_bytes"] = local_copy_bytes;
  j["last_upkeep_utc"] = optional_value(last_upkeep_utc);
  j["next_expiry_utc"] = optional_value(next_expiry_utc);
  j["drops_waiting"] = drops_waiting;
  return j;
}

Result<std::vector<TrashItem>> Engine::trash_list(std::optional<std::string_view> folder) {
  return BRIMLO_TRY(trash_list_checked(folder)).first;
}

Result<std::pair<std::vector<TrashItem>, std::optional<std::string>>> Engine::trash_list_checked(
    std::optional<std::string_view> folder) {
  std::optional<std::string> note;
  if (Status refreshed = trash_refresh(true); !refreshed.ok()) {
    const std::string why = refreshed.error().full();
    log::warn(engine::kLogTarget, "the trash could not be refreshed: {}", why);
    note = fmt::format("the trash may be out of date: the storages could not be reached ({})", why);
  }
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  std::vector<TrashItem> rows;
  for (const vault::FolderRecord& record : BRIMLO_TRY(trash_folders(folder))) {
    const vault::FolderKeys keys = BRIMLO_TRY(record.keys());
    const uint32_t days = trash_days_for(record.folder_id);
    for (const TrashEntry& e : trash_sets(record, now).live) {
      TrashItem item;
      item.folder = record.name;
      item.folder_id = record.folder_id.str();
      item.id = e.id;
      item.path = e.path;
      item.size = e.size;
      item.deleted_utc = e.deleted_utc;
      item.deleted_by = any_device_name(e.deleted_by);
      item.deleted_by_id = e.deleted_by;
      item.expires_utc = e.deleted_utc + int64_t{days} * kDay;
      item.local_copy = !local_copies(keys, e).empty();
      auto [storages, cold] = entry_storages(record, e.chunks);
      item.storages = std::move(storages);
      item.cold_only = cold && !item.local_copy;
      rows.push_back(std::move(item));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TrashItem& a, const TrashItem& b) {
    if (a.deleted_utc != b.deleted_utc) return a.deleted_utc > b.deleted_utc;
    return std::tie(a.folder, a.path) < std::tie(b.folder, b.path);
  });
  return std::pair{std::move(rows), std::move(note)};
}

Result<TrashStatus> Engine::trash_status() {
  BRIMLO_TRY(trash_refresh(true));
  return trash_status_cached();
}

Result<TrashStatus> Engine::trash_status_cached() {
  const int64_t now = static_cast<int64_t>(engine::now_secs());
  const SettingsCache cache = load_settings_cache();
  const TrashSettings settings = cache.settings.value_or(TrashSettings{});
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  TrashStatus out;
  out.days = settings.days;
  out.storage = settings.storage;
  out.storage_here = trash_storage_here();
  for (const auto& [id, days] : settings.folder_days) {
    const vault::FolderRecord* folder = keyring_.find(id);
    if (folder != nullptr && folder->live()) out.folder_days[folder->name] = days;
  }
  if (settings.storage && !out.storage_here)
    out.notes.push_back(fmt::format(
        "the trash storage {} is not a storage of this device: this device keeps trashed blocks where they are",
        *settings.storage));
  if (out.storage_here)
    for (const StorageSpec& spec : config_.storages)
      if (spec.name() == *out.storage_here) out.storage_cold = spec.is_cold();

  for (const vault::FolderRecord& record : BRIMLO_TRY(trash_folders(std::nullopt))) {
    BRIMLO_TRY(record.keys());
    const uint32_t days = trash_days_for(record.folder_id);
    const std::string folder_hex = record.folder_id.str();
    std::set<std::string> counted;  // a block shared by trashed files counts once per folder
    for (const TrashEntry& e : trash_sets(record, now).live) {
      ++out.entries;
      out.bytes += e.size;
      const int64_t expires = e.deleted_utc + int64_t{days} * kDay;
      out.next_expiry_utc = std::min(out.next_expiry_utc.value_or(expires), expires);
      for (const manifest::ChunkRef& c : e.chunks) {
        if (!counted.insert(c.chunk.str()).second) continue;
        for (const std::string& storage : engine::folder3::block_copies3(*this, view, folder_hex, c.object.str()))
          out.by_storage[storage] += c.size;
      }
    }
    const auto [files, bytes] = local_trash(home_ / "trash" / folder_hex);
    out.local_copies += files;
    out.local_copy_bytes += bytes;
  }
  if (cache.upkeep_utc > 0) out.last_upkeep_utc = cache.upkeep_utc;
  return out;
}

}  // namespace brimlo
