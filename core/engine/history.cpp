#include "core/engine/history.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "core/engine/trash_settings.h"
#include "core/json_write.h"
#include "core/vault/keyring.h"

namespace brimlo::engine {

namespace {
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 604800;
constexpr int64_t kMonth = 30 * kDay;
constexpr std::array<int64_t, 3> kWidths = {kHour, kDay, kWeek};

// The quotient towards minus infinity.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

struct BucketHash {
  size_t operator()(const std::pair<int64_t, int64_t>& b) const {
    return std::hash<int64_t>()(b.first) ^ (std::hash<int64_t>()(b.second) * 0x9e3779b97f4a7c15ULL);
  }
};
}  // namespace

std::vector<bool> history_kept(const std::vector<VersionKey>& versions, int64_t now, uint32_t days) {
  const int64_t limit = static_cast<int64_t>(std::max<uint32_t>(days, 1)) * kDay;
  // The winner of each (width, bucket): the version with the greatest key.
  std::unordered_map<std::pair<int64_t, int64_t>, size_t, BucketHash> winners;
  for (size_t i = 0; i < versions.size(); ++i)
    for (int64_t width : kWidths) {
      auto [it, fresh] = winners.try_emplace({width, floor_div(versions[i].deleted_utc, width)}, i);
      if (!fresh && versions[it->second] < versions[i]) it->second = i;
    }
  std::vector<bool> out(versions.size(), false);
  for (size_t i = 0; i < versions.size(); ++i) {
    const int64_t age = now - versions[i].deleted_utc;
    if (age >= limit) continue;
    if (age < kHour) {
      out[i] = true;
      continue;
    }
    const int64_t width = age < kDay ? kHour : age < kMonth ? kDay : kWeek;
    const size_t winner = winners.at({width, floor_div(versions[i].deleted_utc, width)});
    out[i] = versions[winner] == versions[i];
  }
  return out;
}

std::optional<uint32_t> history_days_for(uint32_t vault_days, std::optional<uint32_t> folder_days) {
  const uint32_t days = folder_days.value_or(vault_days);
  if (days == 0) return std::nullopt;
  return std::min(days, kMaxHistoryDays);
}

json::Value FolderHistory::to_json() const {
  json::Value j = json::Value::object();
  j["folder"] = folder;
  j["folder_id"] = folder_id;
  j["days"] = days ? json::Value(*days) : json::Value(nullptr);
  j["files"] = files;
  j["versions"] = versions;
  j["bytes"] = bytes;
  j["extra_bytes"] = extra_bytes;
  j["by_storage"] = json::object_of(by_storage);
  return j;
}

json::Value HistoryStatus::to_json() const {
  json::Value j = json::Value::object();
  j["days"] = days;
  j["folder_days"] = json::object_of(folder_days);
  j["schedule"] = json::array_of(std::array<std::string_view, 4>{
      "every version for 1 hour", "one per hour for 1 day", "one per day for 30 days",
      "one per week until the history days"});
  j["folders"] = json::array_of(folders);
  j["versions"] = versions;
  j["extra_bytes"] = extra_bytes;
  j["by_storage"] = json::object_of(by_storage);
  j["storage"] = storage ? json::Value(*storage) : json::Value(nullptr);
  j["storage_cold"] = storage_cold;
  return j;
}

Status history_apply(TrashSettings& settings, const vault::Keyring& keyring, const HistoryChange& change) {
  if (change.days && change.off) return Error("give either --days or --off");
  if (change.days && *change.days > kMaxHistoryDays)
    return Error::fmt("the history keeps versions at most {} days", kMaxHistoryDays);
  if (change.folder) {
    const vault::FolderRecord* folder = keyring.find(*change.folder);
    if (folder == nullptr) return Error::fmt("unknown folder {}", *change.folder);
    const std::string id = folder->folder_id.str();
    if (change.off)
      settings.folder_history[id] = 0;
    else if (!change.days)
      return Error("give --days or --off with --folder");
    else if (*change.days == 0)
      settings.folder_history.erase(id);  // follows the vault again
    else
      settings.folder_history[id] = *change.days;
    return {};
  }
  if (change.off)
    settings.history_days = 0;
  else if (!change.days)
    return Error("give --days or --off");
  else if (*change.days == 0)
    return Error("use --off to keep no versions");
  else
    settings.history_days = *change.days;
  return {};
}

}  // namespace brimlo::engine
