// When a fetch reads from pool disks rather than over the network: the
// thresholds `config.json` keeps under "disk_fetch".
#pragma once

#include <cstdint>

#include "core/json.h"

namespace brimlo {

struct DiskFetchSettings {
  uint64_t threshold_bytes = 2'147'483'648;  // 2 GiB
  uint64_t overhead_secs = 120;
  double link_mbit_per_sec = 100.0;
  double disk_mb_per_sec = 120.0;

  friend bool operator==(const DiskFetchSettings&, const DiskFetchSettings&) = default;
  json::Value to_json() const;
  static Result<DiskFetchSettings> from_json(const json::Value& v);
};

}  // namespace brimlo
