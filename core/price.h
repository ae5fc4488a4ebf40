// What a storage costs, as the user set it; `config.json` keeps one per storage
// name under "prices".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace brimlo {

struct StoragePrice {
  std::optional<double> storage_per_gb_month;
  std::optional<double> egress_per_gb;
  std::optional<double> retrieval_per_gb;
  std::optional<uint32_t> minimum_storage_days;
  std::string currency;
  std::string source;

  friend bool operator==(const StoragePrice&, const StoragePrice&) = default;
  // The optional members only when set; `currency` and `source` always.
  json::Value to_json() const;
  static Result<StoragePrice> from_json(const json::Value& v);

  // The user's figures over the built-in ones, each where the user set it;
  // none when neither exists.
  static std::optional<StoragePrice> merged(const std::optional<StoragePrice>& user,
                                            const std::optional<StoragePrice>& builtin);
};

}  // namespace brimlo
