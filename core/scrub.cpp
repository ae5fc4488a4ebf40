#include "core/scrub.h"

namespace brimlo {

json::Value ScrubSchedule::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  j["interval_hours"] = interval_hours;
  j["scrub_days"] = scrub_days;
  j["max_local_bytes"] = max_local_bytes;
  j["max_remote_bytes"] = max_remote_bytes;
  if (!cold.empty()) j["cold"] = cold;
  return j;
}

Result<ScrubSchedule> ScrubSchedule::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled",         "interval_hours",   "scrub_days",
                                                 "max_local_bytes", "max_remote_bytes", "cold"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ScrubSchedule", kFields));
  ScrubSchedule s;
  BRIMLO_TRY(f.opt("enabled", s.enabled));
  BRIMLO_TRY(f.opt("interval_hours", s.interval_hours));
  BRIMLO_TRY(f.opt("scrub_days", s.scrub_days));
  BRIMLO_TRY(f.opt("max_local_bytes", s.max_local_bytes));
  BRIMLO_TRY(f.opt("max_remote_bytes", s.max_remote_bytes));
  BRIMLO_TRY(f.opt("cold", s.cold));
  return s;
}

}  // namespace brimlo
