#include "core/engine/trash_settings.h"

#include <algorithm>

#include "core/record/kinds.h"

namespace brimlo {

namespace {

json::Value opt_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

Result<trash3::FolderDays> pairs_of(const std::map<std::string, uint32_t>& map, bool drop_zero) {
  trash3::FolderDays out;
  for (const auto& [key, days] : map) {
    const auto id = record::parse_id16(key);
    if (!id) return Error::fmt("id {} is not 16 bytes of hex", key);
    if (drop_zero && days == 0) continue;
    out.emplace_back(*id, std::min(days, trash3::kMaxRetentionDays));
  }
  // Text keys of one form sort as their bytes do; only the first of equal ids stays.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

std::map<std::string, uint32_t> map_of(const trash3::FolderDays& pairs) {
  std::map<std::string, uint32_t> out;
  for (const auto& [id, days] : pairs) out.emplace(record::hex16(id), days);
  return out;
}

}  // namespace

json::Value TrashSettings::to_json() const {
  json::Value j = json::Value::object();
  j["days"] = days;
  j["folder_days"] = folder_days;
  j["storage"] = opt_text(storage);
  j["storage_id"] = opt_text(storage_id);
  j["updated_utc"] = updated_utc;
  j["device"] = device ? json::Value(device->str()) : json::Value(nullptr);
  j["history_days"] = history_days;
  j["folder_history"] = folder_history;
  return j;
}

Result<TrashSettings> TrashSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"days",        "folder_days", "storage",      "storage_id",
                                                 "updated_utc", "device",      "history_days", "folder_history"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct TrashSettings", kFields, false));
  TrashSettings s;
  s.folder_days.clear();
  BRIMLO_TRY(f.req("days", s.days));
  BRIMLO_TRY(f.opt("folder_days", s.folder_days));
  BRIMLO_TRY(f.opt("storage", s.storage));
  BRIMLO_TRY(f.opt("storage_id", s.storage_id));
  BRIMLO_TRY(f.opt("updated_utc", s.updated_utc));
  BRIMLO_TRY(f.opt("device", s.device));
  BRIMLO_TRY(f.opt("history_days", s.history_days));
  BRIMLO_TRY(f.opt("folder_history", s.folder_history));
  return s;
}

Result<std::pair<trash3::FolderDays, trash3::FolderDays>> TrashSettings::to_record() const {
  auto days_pairs = BRIMLO_TRY(pairs_of(folder_days, true));
  auto history_pairs = BRIMLO_TRY(pairs_of(folder_history, false));
  return std::make_pair(std::move(days_pairs), std::move(history_pairs));
}

TrashSettings TrashSettings::from_body(const trash3::SettingsBody& body) {
  TrashSettings s;
  s.days = std::clamp<uint32_t>(body.days, 1, trash3::kMaxRetentionDays);
  s.history_days = body.history_days;
  s.storage = body.storage;
  s.storage_id = body.storage_id;
  s.folder_days = map_of(body.folder_days);
  s.folder_history = map_of(body.folder_history);
  s.device = Id::from_text_unchecked(record::hex16(body.device));
  s.updated_utc = body.updated_utc;
  return s;
}

json::Value SettingsCache::to_json() const {
  json::Value j = json::Value::object();
  j["settings"] = settings ? settings->to_json() : json::Value(nullptr);
  j["local_storage"] = opt_text(local_storage);
  j["read_utc"] = read_utc;
  j["upkeep_utc"] = upkeep_utc;
  return j;
}

Result<SettingsCache> SettingsCache::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"settings", "local_storage", "read_utc", "upkeep_utc"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct SettingsCache", kFields, false));
  SettingsCache c;
  BRIMLO_TRY(f.opt("settings", c.settings));
  BRIMLO_TRY(f.opt("local_storage", c.local_storage));
  BRIMLO_TRY(f.opt("read_utc", c.read_utc));
  BRIMLO_TRY(f.opt("upkeep_utc", c.upkeep_utc));
  return c;
}

}  // namespace brimlo
