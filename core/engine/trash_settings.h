// The vault's trash settings: how long deleted files and earlier versions
// stay, per-folder exceptions and the trash storage. Published as one signed
// vault-wide record per change; every device keeps the newest it read in
// `state/trash/settings.json`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/trash3/settings.h"

namespace brimlo {

struct TrashSettings {
  uint32_t days = 30;
  std::map<std::string, uint32_t> folder_days;  // folder id -> days
  std::optional<std::string> storage;
  std::optional<std::string> storage_id;
  int64_t updated_utc = 0;
  std::optional<Id> device;
  uint32_t history_days = 90;
  std::map<std::string, uint32_t> folder_history;

  friend bool operator==(const TrashSettings&, const TrashSettings&) = default;
  json::Value to_json() const;
  // Only `days` is required.
  static Result<TrashSettings> from_json(const json::Value& v);
  // The two folder maps as sorted record pairs: keys must be 32 lower-case hex
  // digits, 0 trash days are left out and larger values capped.
  Result<std::pair<trash3::FolderDays, trash3::FolderDays>> to_record() const;
  // The settings a record carries.
  static TrashSettings from_body(const trash3::SettingsBody& body);
};

struct SettingsCache {
  std::optional<TrashSettings> settings;
  std::optional<std::string> local_storage;
  int64_t read_utc = 0;
  int64_t upkeep_utc = 0;

  json::Value to_json() const;
  static Result<SettingsCache> from_json(const json::Value& v);
};

}  // namespace brimlo
