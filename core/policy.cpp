#include "core/policy.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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

std::string Policy::describe() const {
  std::vector<std::string> clauses;
  if (min_copies != 0) clauses.push_back(fmt::format("at least {} cop{}", min_copies, min_copies == 1 ? "y" : "ies"));
  for (const auto& [place, n] : min_per_place) clauses.push_back(fmt::format("{} {}", n, place_phrase(place)));
  if (verified_within_days) clauses.push_back(fmt::format("verified within {} days", *verified_within_days));
  if (clauses.empty()) return "no requirements";
  return fmt::format("{}", fmt::join(clauses, ", "));
}

std::string place_phrase(std::string_view place) {
  if (place == "home") return "on your own disks";
  if (place == "cloud") return "in external storage (S3 and the like)";
  return fmt::format("in place '{}'", place);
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
