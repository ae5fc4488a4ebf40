#include "core/vault/backup.h"

#include <fmt/format.h>

namespace brimlo::vault {

std::string BackupSchedule::describe() const {
  if (!every_hours) return "manual";
  if (*every_hours == 24) return "daily";
  if (*every_hours == 168) return "weekly";
  return fmt::format("every {} h", *every_hours);
}

json::Value BackupSchedule::to_json() const {
  if (!every_hours) return "manual";
  json::Value j = json::Value::object();
  j["every_hours"] = *every_hours;
  return j;
}

Result<BackupSchedule> BackupSchedule::from_json(const json::Value& v) {
  static constexpr std::string_view kVariants[] = {"manual", "every_hours"};
  json::Tagged t = BRIMLO_TRY(json::tagged(v));
  if (t.name == "manual") {
    BRIMLO_TRY(t.unit());
    return manual();
  }
  if (t.name == "every_hours") {
    const json::Value* hours = BRIMLO_TRY(t.payload());
    uint32_t n = 0;
    BRIMLO_TRY(json::read_into(*hours, n));
    return every(n);
  }
  return json::unknown_variant(t.name, kVariants);
}

bool BackupSource::due(int64_t now_utc) const {
  if (stopped) return false;
  if (take_now) return true;
  if (!schedule.every_hours) return false;
  // Far-off times saturate instead of wrapping.
  __int128 next = static_cast<__int128>(last_taken_utc) + static_cast<__int128>(*schedule.every_hours) * 3600;
  return now_utc >= next;
}

Result<json::Value> BackupSource::to_json() const {
  json::Value j = json::Value::object();
  j["folder_id"] = folder_id;
  j["path"] = BRIMLO_TRY(json::path_value(path));
  j["schedule"] = schedule.to_json();
  j["retention_days"] = retention_days;
  j["last_taken_utc"] = last_taken_utc;
  j["last_seq"] = last_seq;
  j["stopped"] = stopped;
  j["take_now"] = take_now;
  return j;
}

Result<BackupSource> BackupSource::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"folder_id",      "path",     "schedule", "retention_days",
                                                 "last_taken_utc", "last_seq", "stopped",  "take_now"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct BackupSource", kFields));
  BackupSource b;
  BRIMLO_TRY(f.req("folder_id", b.folder_id));
  BRIMLO_TRY(f.req("path", b.path));
  BRIMLO_TRY(f.req("schedule", b.schedule));
  BRIMLO_TRY(f.req("retention_days", b.retention_days));
  BRIMLO_TRY(f.opt("last_taken_utc", b.last_taken_utc));
  BRIMLO_TRY(f.opt("last_seq", b.last_seq));
  BRIMLO_TRY(f.opt("stopped", b.stopped));
  BRIMLO_TRY(f.opt("take_now", b.take_now));
  return b;
}

}  // namespace brimlo::vault
