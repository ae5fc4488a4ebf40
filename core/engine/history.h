// The version history's keeping rule: every version for an hour, then one per
// clock hour up to a day, one per UTC day up to 30 days, and one per week up
// to the history days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace brimlo::engine
