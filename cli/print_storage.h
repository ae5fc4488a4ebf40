// `storage list`: one row per configured storage, made from its settings, its
// estimate and its quota status taken position by position. The JSON form is
// the rows; the text form reads the same records directly.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/engine/prices.h"
#include "core/engine/quotas.h"
#include "core/error.h"
#include "core/json.h"
#include "core/price.h"
#include "core/storage_spec.h"

namespace brimlo::cli {

struct StorageListing {
  const std::vector<StorageSpec>& storages;
  const std::vector<StorageEstimate>& estimates;
  const std::vector<QuotaStatus>& quotas;
  const std::map<std::string, bool>& conditional_writes;  // probed storages, by name
};

// As many rows as the shortest of the three lists; keys in ascending byte order.
Result<std::vector<json::Value>> storage_rows(const StorageListing& listing);

// One line per row, without a final line feed.
std::string storage_list_text(const StorageListing& listing);

// "no price set", or the figures that are set: "0.004 EUR/GB-month, egress 0.01 EUR/GB, ...".
std::string price_text(const StoragePrice& price);

// The rows as indented JSON with `json`, else the text; then one line feed.
Status print_storage_list(bool json, const StorageListing& listing);

}  // namespace brimlo::cli
