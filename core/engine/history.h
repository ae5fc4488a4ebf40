// The version history's keeping rule: every version for an hour, then one per
// clock hour up to a day, one per UTC day up to 30 days, and one per week up
// to the history days.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo {
struct TrashSettings;
namespace vault {
struct Keyring;
}
}  // namespace brimlo

namespace brimlo::engine {

inline constexpr uint32_t kMaxHistoryDays = 3650;
inline constexpr uint32_t kDefaultHistoryDays = 90;

// What orders and compares versions: replaced time, then clock, then id by bytes.
struct VersionKey {
  int64_t deleted_utc = 0;
  uint64_t clock = 0;
  std::string id;

  friend auto operator<=>(const VersionKey&, const VersionKey&) = default;
};

// One flag per version, in input order: whether the version is kept at `now`.
std::vector<bool> history_kept(const std::vector<VersionKey>& versions, int64_t now, uint32_t days);

// The days a folder's versions are kept: the folder's override when it has
// one, else the vault's; none when that is 0 (history off); at most 3650.
std::optional<uint32_t> history_days_for(uint32_t vault_days, std::optional<uint32_t> folder_days);

// What `history set` asks: new days for the vault, or for one folder (a name
// or id in `keyring`), or turning the history off.
struct HistoryChange {
  std::optional<uint32_t> days;
  std::optional<std::string> folder;
  bool off = false;
};
// One folder's kept versions.
struct FolderHistory {
  std::string folder;
  std::string folder_id;
  std::optional<uint32_t> days;  // none while the folder's history is off
  uint64_t files = 0;            // distinct paths
  uint64_t versions = 0;
  uint64_t bytes = 0;
  uint64_t extra_bytes = 0;  // held beyond the folder's current files
  std::map<std::string, uint64_t> by_storage;

  json::Value to_json() const;
};

struct HistoryStatus {
  uint32_t days = kDefaultHistoryDays;
  std::map<std::string, uint32_t> folder_days;  // by folder name; 0 is off
  std::vector<FolderHistory> folders;
  uint64_t versions = 0;
  uint64_t extra_bytes = 0;
  std::map<std::string, uint64_t> by_storage;
  std::optional<std::string> storage;  // the trash storage, when configured here
  bool storage_cold = false;

  json::Value to_json() const;
};

// Applies a change to the settings, refusing what makes no sense with the
// command's own texts; nothing is changed on a refusal.
Status history_apply(TrashSettings& settings, const vault::Keyring& keyring, const HistoryChange& change);

}  // namespace brimlo::engine
