#include "cli/print_storage.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/print.h"
#include "core/engine/folder_mounts.h"
#include "core/util.h"

namespace brimlo::cli {
namespace {

size_t row_count(const StorageListing& l) {
  return std::min({l.storages.size(), l.estimates.size(), l.quotas.size()});
}

// A value built here rather than a record: every object's keys in ascending byte order.
json::Value sorted(const json::Value& v) {
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::object();
  for (const auto& k : keys) out[k] = sorted(v.at(k));
  return out;
}

std::string with_currency(double figure, const std::string& currency) {
  return currency.empty() ? fmt::format("{}", figure) : fmt::format("{} {}", figure, currency);
}

std::string quota_text(const QuotaStatus& q) {
  if (q.quota_bytes) {
    const char* note = q.state == "warning" ? ", nearly full" : q.state == "full" ? ", FULL" : "";
    return fmt::format(", quota {} ({} used, {} %{})", util::human_bytes(*q.quota_bytes),
                       util::human_bytes(q.used_bytes), q.percent.value_or(0), note);
  }
  if (q.quota_objects)
    return fmt::format(", quota {} objects ({} used{})", *q.quota_objects, q.used_objects,
                       q.state == "full" ? ", FULL" : "");
  return "";
}

std::string line(const StorageSpec& spec, const StorageEstimate& estimate, const QuotaStatus& quota,
                  const std::map<std::string, bool>& conditional_writes) {
  std::string out = spec.name();
  if (spec.is_cold()) out += " (cold)";
  const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v);
  if (dir && dir->carrier) out += " (transferrer)";
  if (std::holds_alternative<StorageSpec::Pool>(spec.v)) out += fmt::format(" ({})", spec.describe());
  if (quota.drain) out += fmt::format(" ({})", *quota.drain);
  if (dir) out += fmt::format(" (keeps {} free)", dir->min_free.value_or(engine::default_min_free()).describe());
  out += fmt::format(" | {} stored{} | ", util::human_bytes(estimate.bytes), quota_text(quota));
  out += estimate.price ? price_text(*estimate.price) : "no price set";
  if (estimate.monthly_cost) out += fmt::format(" | about {:.2f} {} a month", *estimate.monthly_cost, estimate.currency);
  if (auto it = conditional_writes.find(spec.name()); it != conditional_writes.end() && !it->second)
    out += " | conditional writes: unsupported";
  return out;
}

}  // namespace

std::string price_text(const StoragePrice& price) {
  if (!price.storage_per_gb_month && !price.egress_per_gb && !price.retrieval_per_gb && !price.minimum_storage_days)
    return "no price set";
  std::vector<std::string> parts;
  parts.push_back(price.storage_per_gb_month
                      ? with_currency(*price.storage_per_gb_month, price.currency) + "/GB-month"
                      : "storage price unknown");
  if (price.egress_per_gb) parts.push_back("egress " + with_currency(*price.egress_per_gb, price.currency) + "/GB");
  if (price.retrieval_per_gb)
    parts.push_back("retrieval " + with_currency(*price.retrieval_per_gb, price.currency) + "/GB");
  if (price.minimum_storage_days) parts.push_back(fmt::format("minimum {} days", *price.minimum_storage_days));
  return fmt::format("{}", fmt::join(parts, ", "));
}

Result<std::vector<json::Value>> storage_rows(const StorageListing& l) {
  std::vector<json::Value> rows;
  for (size_t i = 0; i < row_count(l); ++i) {
    const StorageEstimate& estimate = l.estimates[i];
    json::Value row = BRIMLO_TRY(l.storages[i].to_json());
    if (auto it = l.conditional_writes.find(l.storages[i].name()); it != l.conditional_writes.end())
      row["conditional_writes"] = it->second;
    row["price"] = estimate.price ? estimate.price->to_json() : json::Value(nullptr);
    row["bytes"] = estimate.bytes;
    const bool cost = estimate.monthly_cost && std::isfinite(*estimate.monthly_cost);
    row["monthly_cost"] = cost ? json::Value(*estimate.monthly_cost) : json::Value(nullptr);
    row["quota"] = l.quotas[i].to_json();
    rows.push_back(sorted(row));
  }
  return rows;
}

std::string storage_list_text(const StorageListing& l) {
  std::string out;
  for (size_t i = 0; i < row_count(l); ++i) {
    if (i > 0) out += "\n";
    out += line(l.storages[i], l.estimates[i], l.quotas[i], l.conditional_writes);
  }
  return out;
}

Status print_storage_list(bool json, const StorageListing& listing) {
  // The rows are built for the JSON form only: the text reads the records themselves.
  if (!json) {
    fmt::print(stdout, "{}\n", storage_list_text(listing));
    return {};
  }
  auto rows = BRIMLO_TRY(storage_rows(listing));
  return print(true, rows, [](const std::vector<json::Value>&) { return std::string(); });
}

}  // namespace brimlo::cli
