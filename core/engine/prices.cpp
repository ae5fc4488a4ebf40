// The prices the user sets per storage, and the monthly cost of each storage.
#include "core/engine/prices.h"

#include <cmath>

#include "core/engine/engine.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/ledger3_ops.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/storages3/drain.h"

namespace brimlo {

namespace {

constexpr double kGiB = 1073741824.0;

std::string kind_of(const StorageSpec& spec) {
  switch (spec.v.index()) {
    case 0: return "local-dir";
    case 1: return "s3";
    case 2: return "rclone";
    default: return "pool";
  }
}

bool valid_money(const std::optional<double>& v) { return !v || (std::isfinite(*v) && *v >= 0.0); }

std::string upper_trimmed(std::string_view text) {
  std::string out(hex::trim(text));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

json::Value StorageEstimate::to_json() const {
  json::Value j = json::Value::object();
  j["name"] = name;
  j["kind"] = kind;
  j["cold"] = cold;
  j["carrier"] = carrier;
  j["price"] = price ? price->to_json() : json::Value(nullptr);
  j["bytes"] = bytes;
  j["monthly_cost"] = monthly_cost ? json::Value(*monthly_cost) : json::Value(nullptr);
  j["idle_monthly_cost"] = idle_monthly_cost ? json::Value(*idle_monthly_cost) : json::Value(nullptr);
  j["currency"] = currency;
  return j;
}

std::optional<StoragePrice> Engine::storage_price(std::string_view storage) const {
  if (!engine::configured_storage(config_, storage)) return std::nullopt;
  // No built-in price data are matched here yet: the user's figures stand alone.
  return StoragePrice::merged(storage_prices_set_by_user(storage), std::nullopt);
}

std::optional<StoragePrice> Engine::storage_prices_set_by_user(std::string_view storage) const {
  auto it = config_.prices.find(std::string(storage));
  if (it == config_.prices.end()) return std::nullopt;
  return it->second;
}

Status Engine::set_storage_price(std::string_view storage, std::optional<StoragePrice> price) {
  if (!engine::configured_storage(config_, storage)) return Error::fmt("unknown storage {}", storage);
  const bool has_figure = price && (price->storage_per_gb_month || price->egress_per_gb || price->retrieval_per_gb ||
                                    price->minimum_storage_days);
  if (has_figure) {
    if (!valid_money(price->storage_per_gb_month) || !valid_money(price->egress_per_gb) ||
        !valid_money(price->retrieval_per_gb))
      return Error("prices must be zero or more");
    price->currency = upper_trimmed(price->currency);
    price->source.clear();
    config_.prices.insert_or_assign(std::string(storage), std::move(*price));
  } else {
    config_.prices.erase(std::string(storage));
  }
  return config_.save(home_);
}

std::vector<StorageEstimate> Engine::estimates_from(const ledger3::LedgerView& view,
                                                    const std::map<std::string, uint64_t>& idle_bytes) const {
  std::vector<StorageEstimate> out;
  for (const StorageSpec& spec : config_.storages) {
    StorageEstimate e;
    e.name = spec.name();
    e.kind = kind_of(spec);
    e.cold = spec.is_cold();
    e.carrier = engine::is_carrier(spec);
    e.price = storage_price(spec.name());
    e.bytes = storages3::drain::storage_usage(view, spec.name()).first;
    if (e.price && e.price->storage_per_gb_month) {
      const double p = *e.price->storage_per_gb_month;
      e.monthly_cost = static_cast<double>(e.bytes) / kGiB * p;
      if (auto idle = idle_bytes.find(spec.name()); idle != idle_bytes.end())
        e.idle_monthly_cost = p * (static_cast<double>(idle->second) / kGiB);
    }
    e.currency = e.price ? e.price->currency : "";
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<StorageEstimate>> Engine::storage_estimates() {
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  return estimates_from(view, {});
}

}  // namespace brimlo
