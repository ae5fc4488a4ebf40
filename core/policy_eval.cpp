#include "core/policy_eval.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace brimlo::policy {

std::string_view state_name(PolicyState s) {
  switch (s) {
    case PolicyState::Ok:
      return "ok";
    case PolicyState::AtRisk:
      return "at_risk";
    case PolicyState::Violated:
      return "violated";
    case PolicyState::Unknown:
      return "unknown";
  }
  return "";
}

json::Value PolicyReport::to_json() const {
  json::Value v = json::Value::object();
  v["folder"] = folder;
  v["policy"] = policy.to_json();
  v["state"] = state_name(state);
  v["chunks"] = chunks;
  v["chunks_short_of_copies"] = chunks_short_of_copies;
  json::Value places = json::Value::object();
  for (const auto& [place, n] : chunks_short_per_place) places[place] = n;
  v["chunks_short_per_place"] = std::move(places);
  v["chunks_unverified_in_window"] = chunks_unverified_in_window;
  v["chunks_verification_pending"] = chunks_verification_pending;
  v["oldest_verification_days"] =
      oldest_verification_days ? json::Value(*oldest_verification_days) : json::Value(nullptr);
  v["reasons"] = reasons;
  v["warnings"] = warnings;
  v["chunks_in_transit"] = chunks_in_transit;
  v["bytes_in_transit"] = bytes_in_transit;
  return v;
}

namespace {

bool unreadable_copy(const Unreadable& not_readable_now, const ChunkCopy& copy) {
  auto it = not_readable_now.find(copy.place);
  return it != not_readable_now.end() && std::ranges::find(it->second, copy.label) != it->second.end();
}

std::string shortfall(uint32_t minimum) {
  return minimum == 1 ? std::string("no copy") : fmt::format("fewer than {} copies", minimum);
}

}  // namespace

PolicyReport evaluate_inner(std::string_view folder, const Policy& policy, bool home_exempt,
                            const std::vector<ChunkFacts>& chunks, const Unreadable& not_readable_now,
                            const std::vector<std::string>& unopened, int64_t now) {
  PolicyReport r;
  r.folder = std::string(folder);
  r.policy = policy;
  r.chunks = chunks.size();
  const std::optional<uint32_t> days = policy.verified_within_days;
  const int64_t window = days ? int64_t{*days} * 86400 : 0;
  const int64_t grace = std::max<int64_t>(window, 86400);
  const int64_t at_risk_age = window * 3 / 4;
  bool home_warning = false;
  uint64_t at_risk = 0, exact = 0;
  std::optional<int64_t> oldest;

  for (const ChunkFacts& c : chunks) {
    const size_t n = c.copies.size();
    if (n < policy.min_copies) {
      ++r.chunks_short_of_copies;
    } else if (policy.min_copies >= 1 && n == policy.min_copies && !not_readable_now.empty()) {
      if (std::ranges::any_of(c.copies, [&](const ChunkCopy& k) { return unreadable_copy(not_readable_now, k); }))
        ++exact;
    }
    for (const auto& rule : policy.min_per_place) {
      const auto& place = rule.first;  // named, not bound: the lambda below captures it
      const auto minimum = rule.second;
      const auto there = std::ranges::count_if(c.copies, [&](const ChunkCopy& k) { return k.place == place; });
      if (static_cast<uint64_t>(there) >= minimum) continue;
      if (home_exempt && place == "home")
        home_warning = true;
      else
        ++r.chunks_short_per_place[place];
    }
    if (!days) continue;
    std::optional<int64_t> newest;
    for (const ChunkCopy& k : c.copies)
      if (k.verified && (!newest || k.verified_utc > *newest)) newest = k.verified_utc;
    if (newest && now - *newest <= window) {
      if (!oldest || *newest < *oldest) oldest = newest;
      if (now - *newest > at_risk_age) ++at_risk;
      continue;
    }
    if (c.first_stored_utc > 0 && now - c.first_stored_utc < grace)
      ++r.chunks_verification_pending;
    else
      ++r.chunks_unverified_in_window;
  }
  if (oldest) r.oldest_verification_days = (now - *oldest) / 86400;

  if (r.chunks_short_of_copies > 0) {
    if (policy.min_copies == 1)
      r.reasons.push_back(fmt::format("{} chunks have no copy on any storage", r.chunks_short_of_copies));
    else
      r.reasons.push_back(
          fmt::format("{} chunks have fewer than {} copies", r.chunks_short_of_copies, policy.min_copies));
  }
  for (const auto& [place, count] : r.chunks_short_per_place)
    r.reasons.push_back(
        fmt::format("{} chunks have {} {}", count, shortfall(policy.min_per_place.at(place)), place_phrase(place)));
  if (r.chunks_unverified_in_window > 0)
    r.reasons.push_back(fmt::format("{} chunks were not verified by another device within {} days",
                                    r.chunks_unverified_in_window, *days));

  if (home_warning)
    r.warnings.emplace_back(
        "No copy on your own disks: this vault has no disk pool or directory storage. Add one, or change the "
        "folder's policy on the Policies page.");
  if (at_risk > 0)
    r.warnings.push_back(fmt::format(
        "{} chunks have a verification older than three quarters of the {}-day window: another device renews them "
        "with its automatic verification (`brimlo verify`) or with `brimlo fsck --verify`",
        at_risk, *days));
  if (exact > 0)
    r.warnings.push_back(fmt::format(
        "{} chunks meet the copy count exactly, and one copy is on media that cannot be read right now (cold "
        "storage or a transferrer that is away)",
        exact));
  if (!unopened.empty())
    r.warnings.push_back(fmt::format("storages that could not be checked: {}", fmt::join(unopened, ", ")));

  if (!r.reasons.empty())
    r.state = PolicyState::Violated;
  else if (!unopened.empty())
    r.state = PolicyState::Unknown;
  else if (!r.warnings.empty())
    r.state = PolicyState::AtRisk;
  return r;
}

}  // namespace brimlo::policy
