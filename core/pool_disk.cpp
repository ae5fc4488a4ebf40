#include "core/pool_disk.h"

#include <array>

namespace brimlo {
namespace {
constexpr std::array<std::string_view, 12> kFields{
    "id",          "label",      "last_mount", "capacity_bytes",     "used_bytes",      "last_seen_utc",
    "last_verified_utc", "retired", "place",   "free_bytes", "space_measured_utc", "write_failed_utc"};
}  // namespace

json::Value PoolDisk::to_json() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["label"] = label;
  j["last_mount"] = last_mount ? json::Value(*last_mount) : json::Value(nullptr);
  j["capacity_bytes"] = capacity_bytes;
  j["used_bytes"] = used_bytes;
  j["last_seen_utc"] = last_seen_utc;
  j["last_verified_utc"] = last_verified_utc;
  j["retired"] = retired;
  if (!place.empty()) j["place"] = place;
  j["free_bytes"] = free_bytes;
  j["space_measured_utc"] = space_measured_utc;
  if (write_failed_utc != 0) j["write_failed_utc"] = write_failed_utc;
  return j;
}

Result<PoolDisk> PoolDisk::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct PoolDisk", kFields));
  PoolDisk d;
  BRIMLO_TRY(f.req("id", d.id));
  BRIMLO_TRY(f.req("label", d.label));
  BRIMLO_TRY(f.opt("last_mount", d.last_mount));
  BRIMLO_TRY(f.opt("capacity_bytes", d.capacity_bytes));
  BRIMLO_TRY(f.opt("used_bytes", d.used_bytes));
  BRIMLO_TRY(f.opt("last_seen_utc", d.last_seen_utc));
  BRIMLO_TRY(f.opt("last_verified_utc", d.last_verified_utc));
  BRIMLO_TRY(f.opt("retired", d.retired));
  BRIMLO_TRY(f.opt("place", d.place));
  BRIMLO_TRY(f.opt("free_bytes", d.free_bytes));
  BRIMLO_TRY(f.opt("space_measured_utc", d.space_measured_utc));
  BRIMLO_TRY(f.opt("write_failed_utc", d.write_failed_utc));
  return d;
}

}  // namespace brimlo
