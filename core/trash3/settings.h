// The trash settings a device last chose, published as a vault-wide record
// that stands alone (its seq is its base): how long deleted files and earlier
// versions stay, where the trash is kept, and per-folder overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/record/body.h"

namespace brimlo::trash3 {

using record::Id16;

inline constexpr uint32_t kMaxRetentionDays = 3650;
inline constexpr uint64_t kMaxFolderOverrides = 65'536;
inline constexpr size_t kMaxStorageNameBytes = 1024;

using FolderDays = std::vector<std::pair<Id16, uint32_t>>;  // strictly ascending by folder

struct SettingsBody : record::RecordBody {
  Id16 device{};
  uint64_t seq = 0;
  uint64_t lamport = 0;
  int64_t updated_utc = 0;
  uint32_t days = 0;          // 1 to 3650
  uint32_t history_days = 0;  // 0 to 3650
  std::optional<std::string> storage;
  std::optional<std::string> storage_id;
  FolderDays folder_days;     // days 1 to 3650
  FolderDays folder_history;  // days 0 to 3650

  Status validate() const;
  Status check(const record::RecordHeader& header) const override;

  void encode(compact::Writer& w) const;
  static Result<SettingsBody> decode(compact::Reader& r);

  friend bool operator==(const SettingsBody& a, const SettingsBody& b) {
    return a.device == b.device && a.seq == b.seq && a.lamport == b.lamport && a.updated_utc == b.updated_utc &&
           a.days == b.days && a.history_days == b.history_days && a.storage == b.storage &&
           a.storage_id == b.storage_id && a.folder_days == b.folder_days && a.folder_history == b.folder_history;
  }
};

}  // namespace brimlo::trash3
