#include "core/policy.h"

namespace brimlo::policy {
namespace {
constexpr std::string_view kFields[] = {"min_copies", "min_per_place", "verified_within_days"};
}

Policy Policy::folder_default() {
  Policy p;
  p.min_copies = 1;
  p.min_per_place = {{"cloud", 1}, {"home", 1}};
  p.verified_within_days = 30;
  return p;
}

json::Value Policy::to_json() const {
  json::Value v = json::Value::object();
  v["min_copies"] = min_copies;
  json::Value places = json::Value::object();
  for (const auto& [place, n] : min_per_place) places[place] = n;
  v["min_per_place"] = std::move(places);
  v["verified_within_days"] = verified_within_days ? json::Value(*verified_within_days) : json::Value(nullptr);
  return v;
}

Result<Policy> Policy::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Policy", kFields));
  Policy out;
  BRIMLO_TRY(f.opt("min_copies", out.min_copies));
  BRIMLO_TRY(f.opt("min_per_place", out.min_per_place));
  BRIMLO_TRY(f.opt("verified_within_days", out.verified_within_days));
  return out;
}

}  // namespace brimlo::policy
