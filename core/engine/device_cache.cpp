#include "core/engine/device_cache.h"

#include "core/util.h"

namespace brimlo::engine {
namespace {

constexpr std::string_view kRevokedFields[] = {"by", "issued_utc", "cutoff_seq", "wipe"};
constexpr std::string_view kDetailFields[] = {"device",      "os",          "os_version",    "model",   "arch",
                                              "app_version", "updated_utc", "last_sync_utc", "platform"};
constexpr std::string_view kCacheFields[] = {"devices", "replicas", "members",      "revoked",
                                             "record_epochs", "details", "share_viewers"};

template <typename T>
json::Value id_map_json(const std::map<Id, T>& m) {
  json::Value v = json::Value::object();
  for (const auto& [id, value] : m) {
    if constexpr (std::is_arithmetic_v<T>) {
      v[id.str()] = value;
    } else {
      v[id.str()] = value.to_json();
    }
  }
  return v;
}

template <typename T>
Status read_id_map(const json::Fields& f, std::string_view name, std::map<Id, T>& out) {
  std::map<std::string, T> by_text;
  BRIMLO_TRY(f.opt(name, by_text));
  for (auto& [id, value] : by_text) out.insert_or_assign(Id::from_text_unchecked(id), std::move(value));
  return {};
}

Status read_device_map(const json::Fields& f, std::string_view name, bool required, vault::DeviceMap& out) {
  const json::Value* v = BRIMLO_TRY(f.find(name));
  if (!v) return required ? Status(f.missing(name)) : Status();
  out = BRIMLO_TRY(vault::device_map_from_json(*v));
  return {};
}

}  // namespace

json::Value Revoked::to_json() const {
  json::Value v = json::Value::object();
  v["by"] = by;
  v["issued_utc"] = issued_utc;
  v["cutoff_seq"] = cutoff_seq;
  v["wipe"] = wipe;
  return v;
}

Result<Revoked> Revoked::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Revoked", kRevokedFields));
  Revoked r;
  BRIMLO_TRY(f.req("by", r.by));
  BRIMLO_TRY(f.req("issued_utc", r.issued_utc));
  BRIMLO_TRY(f.req("cutoff_seq", r.cutoff_seq));
  BRIMLO_TRY(f.req("wipe", r.wipe));
  return r;
}

json::Value DeviceDetails::to_json() const {
  json::Value v = json::Value::object();
  v["device"] = device;
  v["os"] = os;
  v["os_version"] = os_version;
  v["model"] = model;
  v["arch"] = arch;
  v["app_version"] = app_version;
  v["updated_utc"] = updated_utc;
  v["last_sync_utc"] = last_sync_utc ? json::Value(*last_sync_utc) : json::Value(nullptr);
  v["platform"] = platform;
  return v;
}

// Details are advice from other devices: absent members keep their defaults.
Result<DeviceDetails> DeviceDetails::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DeviceDetails", kDetailFields));
  DeviceDetails d;
  BRIMLO_TRY(f.opt("device", d.device));
  BRIMLO_TRY(f.opt("os", d.os));
  BRIMLO_TRY(f.opt("os_version", d.os_version));
  BRIMLO_TRY(f.opt("model", d.model));
  BRIMLO_TRY(f.opt("arch", d.arch));
  BRIMLO_TRY(f.opt("app_version", d.app_version));
  BRIMLO_TRY(f.opt("updated_utc", d.updated_utc));
  BRIMLO_TRY(f.opt("last_sync_utc", d.last_sync_utc));
  BRIMLO_TRY(f.opt("platform", d.platform));
  return d;
}

json::Value DeviceCache::to_json() const {
  json::Value v = json::Value::object();
  v["devices"] = vault::to_json(devices);
  v["replicas"] = vault::to_json(replicas);
  v["members"] = vault::to_json(members);
  v["revoked"] = id_map_json(revoked);
  v["record_epochs"] = id_map_json(record_epochs);
  v["details"] = id_map_json(details);
  if (!share_viewers.empty()) v["share_viewers"] = id_map_json(share_viewers);
  return v;
}

Result<DeviceCache> DeviceCache::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DeviceCache", kCacheFields));
  DeviceCache c;
  BRIMLO_TRY(read_device_map(f, "devices", true, c.devices));
  BRIMLO_TRY(read_device_map(f, "replicas", false, c.replicas));
  BRIMLO_TRY(read_device_map(f, "members", false, c.members));
  BRIMLO_TRY(read_id_map(f, "revoked", c.revoked));
  BRIMLO_TRY(read_id_map(f, "record_epochs", c.record_epochs));
  BRIMLO_TRY(read_id_map(f, "details", c.details));
  BRIMLO_TRY(read_id_map(f, "share_viewers", c.share_viewers));
  return c;
}

Result<DeviceCache> DeviceCache::load(const std::filesystem::path& home) {
  return util::read_json_or_default<DeviceCache>(home / kDevicesFile);
}

Status DeviceCache::save(const std::filesystem::path& home) const { return util::write_json(home / kDevicesFile, *this); }

}  // namespace brimlo::engine
