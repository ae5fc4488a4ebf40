#include "core/autoverify.h"

namespace brimlo {

json::Value VerifySchedule::to_json() const {
  json::Value j = json::Value::object();
  j["enabled"] = enabled;
  j["interval_hours"] = interval_hours;
  j["max_bytes"] = max_bytes;
  j["max_blocks"] = max_blocks;
  j["reverify_days"] = reverify_days;
  return j;
}

Result<VerifySchedule> VerifySchedule::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"enabled", "interval_hours", "max_bytes", "max_blocks",
                                                 "reverify_days"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct VerifySchedule", kFields));
  VerifySchedule s;
  BRIMLO_TRY(f.opt("enabled", s.enabled));
  BRIMLO_TRY(f.opt("interval_hours", s.interval_hours));
  BRIMLO_TRY(f.opt("max_bytes", s.max_bytes));
  BRIMLO_TRY(f.opt("max_blocks", s.max_blocks));
  BRIMLO_TRY(f.opt("reverify_days", s.reverify_days));
  return s;
}

}  // namespace brimlo
