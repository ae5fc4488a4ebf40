#include "core/engine/quotas.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/util.h"

namespace brimlo {
namespace engine::quotas {

uint64_t packed_size(uint64_t total) {
  const uint64_t rest = total % kPackUnit;
  uint64_t cls = 0;
  if (rest == 0) {
    cls = 0;
  } else if (rest <= 262'144) {
    cls = 262'144;
  } else if (rest <= 1'048'576) {
    cls = 1'048'576;
  } else if (rest <= 4'194'304) {
    cls = 4'194'304;
  } else if (rest <= 16'777'216) {
    cls = 16'777'216;
  } else {
    cls = kPackUnit;
  }
  return total - rest + cls;
}

uint64_t pack_count(uint64_t total) { return total / kPackUnit + (total % kPackUnit != 0 ? 1 : 0); }

void QuotaChange::apply(std::optional<uint64_t>& quota) const {
  if (kind == Kind::Set) quota = value;
  if (kind == Kind::Clear) quota.reset();
}

std::string full_message(std::string_view storage, uint64_t used_bytes, uint64_t quota_bytes) {
  return fmt::format("storage {} is at its quota ({} of {})", storage, util::human_bytes(used_bytes),
                     util::human_bytes(quota_bytes));
}

json::Value Measured::to_json() const {
  json::Value j = json::Value::object();
  j["measured_utc"] = measured_utc;
  j["metadata_bytes"] = metadata_bytes;
  j["metadata_objects"] = metadata_objects;
  j["objects"] = objects;
  return j;
}

Result<Measured> Measured::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"measured_utc", "metadata_bytes", "metadata_objects", "objects"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Measured", kFields));
  Measured m;
  BRIMLO_TRY(f.req("measured_utc", m.measured_utc));
  BRIMLO_TRY(f.req("metadata_bytes", m.metadata_bytes));
  BRIMLO_TRY(f.req("metadata_objects", m.metadata_objects));
  BRIMLO_TRY(f.req("objects", m.objects));
  return m;
}

namespace {

// ⌊used ÷ quota × 100⌋ in double precision, saturating.
uint32_t percent_of(uint64_t used, uint64_t quota) {
  const double p = std::floor(static_cast<double>(used) / static_cast<double>(quota) * 100.0);
  if (!(p >= 0)) return 0;
  if (p >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(p);
}

bool at_limit(uint64_t used, uint64_t quota) { return used >= quota - quota / 100; }

}  // namespace

QuotaStatus status_of(const StatusInputs& in) {
  QuotaStatus s;
  s.storage = in.storage;
  s.quota_bytes = in.quota_bytes;
  s.quota_objects = in.quota_objects;
  uint64_t meta_bytes = 0;
  uint64_t meta_objects = 0;
  if (in.pool) {
    // A pool counts its blocks only.
  } else if (in.measured) {
    meta_bytes = in.measured->metadata_bytes;
    meta_objects = in.measured->metadata_objects;
    s.measured_utc = in.measured->measured_utc;
  } else {
    meta_bytes = in.estimate.first;
    meta_objects = in.estimate.second;
  }
  s.used_bytes = in.blocks.first + meta_bytes;
  s.used_objects = in.blocks.second + meta_objects;
  s.metadata_bytes = meta_bytes;
  if (in.quota_bytes) s.percent = percent_of(s.used_bytes, *in.quota_bytes);
  if (in.quota_objects) {
    const uint32_t p = percent_of(s.used_objects, *in.quota_objects);
    s.percent = s.percent ? std::max(*s.percent, p) : p;
  }
  if (in.quota_bytes && at_limit(s.used_bytes, *in.quota_bytes)) {
    s.state = "full";
    s.message = full_message(in.storage, s.used_bytes, *in.quota_bytes);
  } else if (in.quota_objects && at_limit(s.used_objects, *in.quota_objects)) {
    s.state = "full";
    s.message = fmt::format("storage {} is at its quota ({} of {} objects)", in.storage, s.used_objects,
                            *in.quota_objects);
  } else if (s.percent && *s.percent >= 90) {
    s.state = "warning";
    const std::string used = in.quota_bytes ? util::human_bytes(s.used_bytes) : std::to_string(s.used_objects);
    const std::string quota = in.quota_bytes ? util::human_bytes(*in.quota_bytes)
                                             : fmt::format("{} objects", *in.quota_objects);
    s.message = fmt::format("storage {} is nearly full: {} of {} ({} %)", in.storage, used, quota, *s.percent);
  } else if (s.percent) {
    s.state = "ok";
  } else {
    s.state = "none";
  }
  s.drain = in.drain;
  return s;
}

}  // namespace engine::quotas

json::Value QuotaStatus::to_json() const {
  json::Value j = json::Value::object();
  j["storage"] = storage;
  if (quota_bytes) j["quota_bytes"] = *quota_bytes;
  if (quota_objects) j["quota_objects"] = *quota_objects;
  j["used_bytes"] = used_bytes;
  j["used_objects"] = used_objects;
  j["metadata_bytes"] = metadata_bytes;
  if (measured_utc) j["measured_utc"] = *measured_utc;
  if (percent) j["percent"] = *percent;
  j["state"] = state;
  if (message) j["message"] = *message;
  if (drain) j["drain"] = *drain;
  return j;
}

using engine::quotas::pack_count;
using engine::quotas::packed_size;

QuotaGate::Cost QuotaGate::cost(std::string_view storage, uint64_t size) const {
  uint64_t t = 0;
  {
    std::lock_guard lock(taken_mu_);
    if (auto it = taken_bytes_.find(storage); it != taken_bytes_.end()) t = it->second;
  }
  const uint64_t after = t + size;
  return Cost{packed_size(after) - packed_size(t), pack_count(after) - pack_count(t)};
}

bool QuotaGate::refuse_unless_fits(Allowance& a, std::string_view storage, const Cost& c) {
  const bool refused = (a.bytes_left && *a.bytes_left < static_cast<__int128>(c.bytes)) ||
                       (a.objects_left && *a.objects_left < static_cast<__int128>(c.objects));
  if (refused) {
    std::lock_guard lock(refused_mu_);
    refused_.emplace(storage);
    return false;
  }
  if (a.bytes_left) *a.bytes_left -= c.bytes;
  if (a.objects_left) *a.objects_left -= c.objects;
  return true;
}

bool QuotaGate::take(std::string_view storage, uint64_t size) {
  std::lock_guard lock(allowance_mu_);
  auto it = allowance_.find(storage);
  if (it == allowance_.end()) return true;
  if (!refuse_unless_fits(it->second, storage, cost(storage, size))) return false;
  std::lock_guard taken(taken_mu_);
  auto [entry, added] = taken_bytes_.try_emplace(std::string(storage), 0);
  entry->second += size;
  return true;
}

void QuotaGate::give_back(std::string_view storage, uint64_t size) {
  std::lock_guard lock(allowance_mu_);
  auto it = allowance_.find(storage);
  if (it == allowance_.end()) return;
  std::lock_guard taken(taken_mu_);
  auto [entry, added] = taken_bytes_.try_emplace(std::string(storage), 0);
  const uint64_t old_total = entry->second;
  const uint64_t new_total = size > old_total ? 0 : old_total - size;
  entry->second = new_total;
  if (it->second.bytes_left) *it->second.bytes_left += packed_size(old_total) - packed_size(new_total);
  if (it->second.objects_left) *it->second.objects_left += pack_count(old_total) - pack_count(new_total);
}

bool QuotaGate::take_pack(std::string_view storage, uint64_t pack_size) {
  std::lock_guard lock(allowance_mu_);
  auto it = allowance_.find(storage);
  if (it == allowance_.end()) return true;
  return refuse_unless_fits(it->second, storage, Cost{packed_size(pack_size), pack_count(pack_size)});
}

void QuotaGate::give_back_pack(std::string_view storage, uint64_t pack_size) {
  std::lock_guard lock(allowance_mu_);
  auto it = allowance_.find(storage);
  if (it == allowance_.end()) return;
  if (it->second.bytes_left) *it->second.bytes_left += packed_size(pack_size);
  if (it->second.objects_left) *it->second.objects_left += pack_count(pack_size);
}

std::vector<std::string> QuotaGate::refusals() const {
  std::lock_guard lock(refused_mu_);
  std::vector<std::string> out;
  for (const std::string& name : refused_) {
    auto m = messages_.find(name);
    out.push_back(m != messages_.end() ? m->second : fmt::format("storage {} is at its quota", name));
  }
  return out;
}

std::vector<std::string> QuotaGate::refused() const {
  std::lock_guard lock(refused_mu_);
  return {refused_.begin(), refused_.end()};
}

std::optional<QuotaGate::Allowance> QuotaGate::allowance(std::string_view storage) const {
  std::lock_guard lock(allowance_mu_);
  auto it = allowance_.find(storage);
  if (it == allowance_.end()) return std::nullopt;
  return it->second;
}

}  // namespace brimlo
