#include "core/price.h"

#include <fmt/format.h>

namespace brimlo {

json::Value StoragePrice::to_json() const {
  json::Value j = json::Value::object();
  if (storage_per_gb_month) j["storage_per_gb_month"] = *storage_per_gb_month;
  if (egress_per_gb) j["egress_per_gb"] = *egress_per_gb;
  if (retrieval_per_gb) j["retrieval_per_gb"] = *retrieval_per_gb;
  if (minimum_storage_days) j["minimum_storage_days"] = *minimum_storage_days;
  j["currency"] = currency;
  j["source"] = source;
  return j;
}

Result<StoragePrice> StoragePrice::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"storage_per_gb_month", "egress_per_gb", "retrieval_per_gb",
                                                 "minimum_storage_days", "currency",      "source"};
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct StoragePrice", kFields));
  StoragePrice p;
  BRIMLO_TRY(f.opt("storage_per_gb_month", p.storage_per_gb_month));
  BRIMLO_TRY(f.opt("egress_per_gb", p.egress_per_gb));
  BRIMLO_TRY(f.opt("retrieval_per_gb", p.retrieval_per_gb));
  BRIMLO_TRY(f.opt("minimum_storage_days", p.minimum_storage_days));
  BRIMLO_TRY(f.opt("currency", p.currency));
  BRIMLO_TRY(f.opt("source", p.source));
  return p;
}

std::optional<StoragePrice> StoragePrice::merged(const std::optional<StoragePrice>& user,
                                                 const std::optional<StoragePrice>& builtin) {
  if (!user) return builtin;
  StoragePrice out = *user;
  out.source = "set by you";
  if (!builtin) return out;
  bool filled = false;
  auto fill = [&filled](auto& mine, const auto& theirs) {
    if (!mine && theirs) {
      mine = theirs;
      filled = true;
    }
  };
  fill(out.storage_per_gb_month, builtin->storage_per_gb_month);
  fill(out.egress_per_gb, builtin->egress_per_gb);
  fill(out.retrieval_per_gb, builtin->retrieval_per_gb);
  fill(out.minimum_storage_days, builtin->minimum_storage_days);
  if (out.currency.empty() && !builtin->currency.empty()) {
    out.currency = builtin->currency;
    filled = true;
  }
  if (filled) out.source = fmt::format("set by you; other figures from {}", builtin->source);
  return out;
}

}  // namespace brimlo
