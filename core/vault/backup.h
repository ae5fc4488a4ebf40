// Scheduled backups of a directory of this device into a backup folder of the
// vault: one `BackupSource` per backup in `config.json` under "backups".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace brimlo::vault {

// When snapshots are taken: by hand, or every N hours.
struct BackupSchedule {
  std::optional<uint32_t> every_hours;  // none: manual

  static BackupSchedule manual() { return {}; }
  static BackupSchedule every(uint32_t hours) { return BackupSchedule{hours}; }

  // "manual", "daily" (24 h), "weekly" (168 h) or "every {} h".
  std::string describe() const;
  // "manual" or {"every_hours": N}.
  json::Value to_json() const;
  // Also reads the object form of manual, {"manual": null}.
  static Result<BackupSchedule> from_json(const json::Value& v);

  friend bool operator==(const BackupSchedule&, const BackupSchedule&) = default;
};

struct BackupSource {
  std::string folder_id;  // the backup folder, 32 lower-case hex digits
  std::filesystem::path path;
  BackupSchedule schedule;
  uint32_t retention_days = 0;
  int64_t last_taken_utc = 0;  // 0 before the first snapshot
  uint64_t last_seq = 0;
  bool stopped = false;
  bool take_now = false;

  // Whether a snapshot is due at `now_utc` by the entry alone: never when stopped,
  // at once when asked for, else a whole interval after the last one.
  bool due(int64_t now_utc) const;

  // All eight keys; fails with "path contains invalid UTF-8 characters".
  Result<json::Value> to_json() const;
  static Result<BackupSource> from_json(const json::Value& v);

  friend bool operator==(const BackupSource&, const BackupSource&) = default;
};

}  // namespace brimlo::vault
