#include "core/vault/records.h"

#include "core/hex.h"
#include "core/signing.h"
#include "core/json_write.h"

namespace brimlo::vault {
namespace {
constexpr std::string_view kLocalFields[] = {"format_version", "vault_id",    "device_id",
                                             "device_name",    "created_utc", "member"};
constexpr std::string_view kMetaFields[] = {"format_version", "vault_id", "created_utc"};
constexpr std::string_view kDeviceFields[] = {"device_id", "name", "pubkey_hex", "enrolled_utc"};
}  // namespace

json::Value LocalVault::to_json() const {
  json::Value v = json::Value::object();
  v["format_version"] = format_version;
  v["vault_id"] = vault_id.str();
  v["device_id"] = device_id.str();
  v["device_name"] = device_name;
  v["created_utc"] = created_utc;
  v["member"] = member;
  return v;
}

Result<LocalVault> LocalVault::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct LocalVault", kLocalFields));
  LocalVault out;
  BRIMLO_TRY(f.req("format_version", out.format_version));
  BRIMLO_TRY(f.req("vault_id", out.vault_id));
  BRIMLO_TRY(f.req("device_id", out.device_id));
  BRIMLO_TRY(f.req("device_name", out.device_name));
  BRIMLO_TRY(f.req("created_utc", out.created_utc));
  BRIMLO_TRY(f.opt("member", out.member));
  return out;
}

json::Value VaultMeta::to_json() const {
  json::Value v = json::Value::object();
  v["format_version"] = format_version;
  v["vault_id"] = vault_id.str();
  v["created_utc"] = created_utc;
  return v;
}

Result<VaultMeta> VaultMeta::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct VaultMeta", kMetaFields));
  VaultMeta out;
  BRIMLO_TRY(f.req("format_version", out.format_version));
  BRIMLO_TRY(f.req("vault_id", out.vault_id));
  BRIMLO_TRY(f.req("created_utc", out.created_utc));
  return out;
}

std::string VaultMeta::to_bytes() const { return json::pretty(to_json()); }

Result<VaultMeta> VaultMeta::from_bytes(std::string_view bytes) {
  auto v = BRIMLO_TRY(json::parse(bytes));
  return from_json(v);
}

Result<crypto::VerifyingKey> DeviceRecord::pubkey() const {
  auto bytes = BRIMLO_TRY(hex::decode(pubkey_hex));
  return crypto::VerifyingKey::from_bytes(bytes);
}

json::Value DeviceRecord::to_json() const {
  json::Value v = json::Value::object();
  v["device_id"] = device_id.str();
  v["name"] = name;
  v["pubkey_hex"] = pubkey_hex;
  v["enrolled_utc"] = enrolled_utc;
  return v;
}

Result<DeviceRecord> DeviceRecord::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct DeviceRecord", kDeviceFields));
  DeviceRecord out;
  BRIMLO_TRY(f.req("device_id", out.device_id));
  BRIMLO_TRY(f.req("name", out.name));
  BRIMLO_TRY(f.req("pubkey_hex", out.pubkey_hex));
  BRIMLO_TRY(f.req("enrolled_utc", out.enrolled_utc));
  return out;
}

json::Value to_json(const DeviceMap& devices) {
  return json::object_of(devices);
}

Result<DeviceMap> device_map_from_json(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  DeviceMap out;
  for (const auto& [id, record] : json::members(v))
    out.insert_or_assign(Id::from_text_unchecked(std::string(id)), BRIMLO_TRY(DeviceRecord::from_json(*record)));
  return out;
}

}  // namespace brimlo::vault
