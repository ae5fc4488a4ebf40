// What the idle files of this device would cost in each storage class of the
// provider price documents: the estimates part of the placement advice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo::advice {

struct IdleFile {
  std::string folder;
  std::string path;
  uint64_t size = 0;
  std::optional<int64_t> last_accessed_utc;
  int64_t idle_days = 0;

  json::Value to_json() const;
  friend bool operator==(const IdleFile&, const IdleFile&) = default;
};

struct ClassEstimate {
  std::string provider;
  std::string class_name;  // "class" in JSON
  std::string kind;
  std::string currency;
  double storage_price_per_gb_month = 0;
  double monthly_cost = 0;
  std::optional<double> retrieval_price_per_gb;
  std::optional<double> retrieval_cost_once;
  std::optional<uint64_t> minimum_storage_days;
  std::optional<std::string> typical_delay;
  std::string source_url;
  std::string last_verified;

  json::Value to_json() const;
};

struct Advice {
  int64_t idle_days_threshold = 0;
  std::vector<IdleFile> idle_files;
  uint64_t idle_bytes = 0;
  double idle_gb = 0;
  std::vector<ClassEstimate> estimates;
  std::vector<std::string> notes;

  json::Value to_json() const;
};

// One file of this device as the advice reads it.
struct FileRow {
  std::string folder;
  std::string path;
  std::optional<int64_t> last_accessed_utc;
  uint64_t size = 0;
  int64_t modified_utc = 0;
};

using CostTotals = std::map<std::string, double>;

// Adds to the currency's total; an empty currency counts as "?".
void add_cost(CostTotals& totals, const std::string& currency, double amount);

// The idle files and what they would cost in each priced class of the given
// provider documents, cheapest first.
Advice storage_advice(const std::vector<FileRow>& files, int64_t idle_days_threshold, int64_t now,
                      std::span<const json::Value> provider_documents);

}  // namespace brimlo::advice
