#include "core/engine/device_cache.h"

#include "core/util.h"
#include "core/json_write.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kCacheFields[] = {"devices", "replicas", "members",      "revoked",
                                             "record_epochs", "details", "share_viewers"};

Status read_device_map(const json::Fields& f, std::string_view name, bool required, vault::DeviceMap& out) {
  const json::Value* v = BRIMLO_TRY(f.find(name));
  if (!v) return required ? Status(f.missing(name)) : Status();
  out = BRIMLO_TRY(vault::device_map_from_json(*v));
  return {};
}

}  // namespace

json::Value DeviceCache::to_json() const {
  json::Value v = json::Value::object();
  v["devices"] = vault::to_json(devices);
  v["replicas"] = vault::to_json(replicas);
  v["members"] = vault::to_json(members);
  v["revoked"] = json::object_of(revoked);
  v["record_epochs"] = json::object_of(record_epochs);
  v["details"] = json::object_of(details);
  if (!share_viewers.empty()) v["share_viewers"] = json::object_of(share_viewers);
  return v;
}

Result<DeviceCache> DeviceCache::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DeviceCache", kCacheFields));
  DeviceCache c;
  BRIMLO_TRY(read_device_map(f, "devices", true, c.devices));
  BRIMLO_TRY(read_device_map(f, "replicas", false, c.replicas));
  BRIMLO_TRY(read_device_map(f, "members", false, c.members));
  BRIMLO_TRY(f.opt("revoked", c.revoked));
  BRIMLO_TRY(f.opt("record_epochs", c.record_epochs));
  BRIMLO_TRY(f.opt("details", c.details));
  BRIMLO_TRY(f.opt("share_viewers", c.share_viewers));
  return c;
}

Result<DeviceCache> DeviceCache::load(const std::filesystem::path& home) {
  return util::read_json_or_default<DeviceCache>(home / kDevicesFile);
}

Status DeviceCache::save(const std::filesystem::path& home) const { return util::write_json(home / kDevicesFile, *this); }

}  // namespace brimlo::engine
