// Reading the provider price documents: which band of a storage class's
// price list stands for its price.
#pragma once

#include <optional>

#include "core/json.h"

namespace brimlo::providers {

// The first band of `storage_price_per_gb_month`, or the second when the
// class lists plans and its first band is free; none when there is no band.
std::optional<json::Value> headline_band(const json::Value& storage_class);

}  // namespace brimlo::providers
