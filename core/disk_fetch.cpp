#include "core/disk_fetch.h"

namespace brimlo {

json::Value DiskFetchSettings::to_json() const {
  json::Value j = json::Value::object();
  j["threshold_bytes"] = threshold_bytes;
  j["overhead_secs"] = overhead_secs;
  j["link_mbit_per_sec"] = link_mbit_per_sec;
  j["disk_mb_per_sec"] = disk_mb_per_sec;
  return j;
}

Result<DiskFetchSettings> DiskFetchSettings::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"threshold_bytes", "overhead_secs", "link_mbit_per_sec",
                                                 "disk_mb_per_sec"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct DiskFetchSettings", kFields));
  DiskFetchSettings s;
  BRIMLO_TRY(f.opt("threshold_bytes", s.threshold_bytes));
  BRIMLO_TRY(f.opt("overhead_secs", s.overhead_secs));
  BRIMLO_TRY(f.opt("link_mbit_per_sec", s.link_mbit_per_sec));
  BRIMLO_TRY(f.opt("disk_mb_per_sec", s.disk_mb_per_sec));
  return s;
}

}  // namespace brimlo
