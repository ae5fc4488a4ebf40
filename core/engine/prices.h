// What each configured storage costs per month for the blocks it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/price.h"

namespace brimlo {

struct StorageEstimate {
  std::string name;
  std::string kind;  // "local-dir", "s3", "rclone" or "pool"
  bool cold = false;
  bool carrier = false;
  std::optional<StoragePrice> price;
  uint64_t bytes = 0;
  std::optional<double> monthly_cost;
  std::optional<double> idle_monthly_cost;
  std::string currency;

  json::Value to_json() const;
};

}  // namespace brimlo
