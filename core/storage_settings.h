// Per-storage settings kept vault-wide: quotas and drains, in `config.json`
// under "storage_settings" (storage name -> `SettingsEntry`, ordered by name).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/ids.h"
#include "core/json.h"

namespace brimlo {

enum class DrainPhase { Draining, Drained };
// "draining" or "drained" (found by argument-dependent lookup from `json::Fields`).
Status read_into(const json::Value& v, DrainPhase& out);

// One storage's drain, while it runs and after it has finished.
struct DrainSetting {
  DrainPhase phase = DrainPhase::Draining;
  int64_t started_utc = 0;
  std::string driver;  // device id of the device that runs the passes
  bool remove_when_empty = false;
  std::optional<uint64_t> budget_bytes_per_day;
  bool confirm_cold_read = false;
  std::optional<int64_t> drained_utc;

  json::Value to_json() const;
  static Result<DrainSetting> from_json(const json::Value& v);
  friend bool operator==(const DrainSetting&, const DrainSetting&) = default;
};

struct StorageSettings {
  std::optional<uint64_t> quota_bytes;
  std::optional<uint64_t> quota_objects;
  std::optional<DrainSetting> drain;

  // Only the keys that are set.
  json::Value to_json() const;
  // The text a published record entry carries: no white space, "{}" when nothing is set.
  std::string compact() const;
  // Takes its three keys from an object, ignoring every other key.
  static Result<StorageSettings> from_json(const json::Value& v);
  friend bool operator==(const StorageSettings&, const StorageSettings&) = default;
};

struct SettingsEntry {
  StorageSettings settings;  // flattened into the entry's own object
  int64_t updated_utc = 0;
  std::optional<Id> by;  // the device that made an adopted change

  json::Value to_json() const;
  static Result<SettingsEntry> from_json(const json::Value& v);
  friend bool operator==(const SettingsEntry&, const SettingsEntry&) = default;
};

using StorageSettingsMap = std::map<std::string, SettingsEntry>;

namespace storage_settings {

json::Value map_to_json(const StorageSettingsMap& map);
Result<StorageSettingsMap> map_from_json(const json::Value& v);
// JSON null or a drain object.
Result<std::optional<DrainSetting>> read_drain(const json::Value& v);
// A size the user typed ("500GB", "1.5 TiB") as bytes.
Result<uint64_t> parse_size(std::string_view text);

}  // namespace storage_settings
}  // namespace brimlo
