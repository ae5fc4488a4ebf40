#include "core/providers.h"

namespace brimlo::providers {

std::optional<json::Value> headline_band(const json::Value& storage_class) {
  if (!storage_class.is_object()) return std::nullopt;
  auto bands = storage_class.find("storage_price_per_gb_month");
  if (bands == storage_class.end() || !bands->is_array() || bands->empty()) return std::nullopt;
  const json::Value& first = (*bands)[0];
  auto plans = storage_class.find("plans");
  const bool has_plans = plans != storage_class.end() && plans->is_array() && !plans->empty();
  bool first_free = false;
  if (first.is_object()) {
    auto price = first.find("price");
    if (price != first.end() && price->is_object()) {
      auto value = price->find("value");
      first_free = value != price->end() && value->is_number() && value->get<double>() == 0.0;
    }
  }
  if (has_plans && first_free && bands->size() > 1) return (*bands)[1];
  return first;
}

}  // namespace brimlo::providers
