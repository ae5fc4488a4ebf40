#include "core/strongroom.h"

#include "core/hex.h"
#include "core/strongroom_check.h"
#include "core/labels.h"
#include "core/json_write.h"

namespace brimlo::strongroom {
namespace {

constexpr std::string_view kKeyFields[] = {"method", "credential", "salt_hex", "wrapped_key_hex",
                                           "label", "added_utc"};
constexpr std::string_view kInfoFields[] = {"method", "credential", "salt_hex", "wrapped_key_hex", "label",
                                            "added_utc", "backups", "updated_utc", "check_hex"};

// The six fields a main key and a backup key share, in their order.
template <typename K>
void write_key(const K& k, json::Value& v) {
  v["method"] = method_name(k.method);
  v["credential"] = k.credential;
  v["salt_hex"] = k.salt_hex;
  v["wrapped_key_hex"] = k.wrapped_key_hex;
  if (!k.label.empty()) v["label"] = k.label;
  if (k.added_utc != 0) v["added_utc"] = k.added_utc;
}

template <typename K>
Status read_key(const json::Fields& f, K& k) {
  BRIMLO_TRY(f.req("method", k.method));
  BRIMLO_TRY(f.req("credential", k.credential));
  BRIMLO_TRY(f.req("salt_hex", k.salt_hex));
  BRIMLO_TRY(f.req("wrapped_key_hex", k.wrapped_key_hex));
  BRIMLO_TRY(f.opt("label", k.label));
  BRIMLO_TRY(f.opt("added_utc", k.added_utc));
  return {};
}

}  // namespace

std::string_view method_name(Method m) { return m == Method::Fido2 ? "fido2" : "software"; }

Result<Method> method_from_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"fido2", "software"};
  if (name == kNames[0]) return Method::Fido2;
  if (name == kNames[1]) return Method::Software;
  return json::unknown_variant(name, kNames);
}

Status read_into(const json::Value& v, Method& out) {
  auto tag = BRIMLO_TRY(json::tagged(v));
  out = BRIMLO_TRY(method_from_name(tag.name));
  return tag.unit();
}

std::vector<EnrolledKey> StrongroomInfo::keys() const {
  std::vector<EnrolledKey> out{{method, credential, salt_hex, wrapped_key_hex, label, added_utc}};
  out.insert(out.end(), backups.begin(), backups.end());
  return out;
}

json::Value EnrolledKey::to_json() const {
  json::Value v = json::Value::object();
  write_key(*this, v);
  return v;
}

Result<EnrolledKey> EnrolledKey::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct EnrolledKey", kKeyFields));
  EnrolledKey out;
  BRIMLO_TRY(read_key(f, out));
  return out;
}

json::Value StrongroomInfo::to_json() const {
  json::Value v = json::Value::object();
  write_key(*this, v);
  if (!backups.empty()) v["backups"] = json::array_of(backups);
  if (updated_utc != 0) v["updated_utc"] = updated_utc;
  if (!check_hex.empty()) v["check_hex"] = check_hex;
  return v;
}

Result<StrongroomInfo> StrongroomInfo::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct StrongroomInfo", kInfoFields));
  StrongroomInfo out;
  BRIMLO_TRY(read_key(f, out));
  BRIMLO_TRY(f.opt("backups", out.backups));
  BRIMLO_TRY(f.opt("updated_utc", out.updated_utc));
  BRIMLO_TRY(f.opt("check_hex", out.check_hex));
  return out;
}

std::string key_check(const crypto::SecretKey& folder_key, std::string_view folder_id) {
  const crypto::SecretKey check_key = folder_key.derive_with_prefix(crypto::kFormat0, labels::kStrongroomCheck);
  const auto text = std::span(reinterpret_cast<const uint8_t*>(folder_id.data()), folder_id.size());
  return hex::encode(crypto::blake3_keyed(check_key.bytes(), text));
}

Status verify_key(const StrongroomInfo& info, std::string_view folder_id, const crypto::SecretKey& folder_key) {
  const std::string& check_hex = info.check_hex;
  if (check_hex.empty()) {
    return Error(
        "this Strongroom has no key check (made by an older version): unlock it with the security key, or enrol it "
        "again");
  }
  const std::string expected = key_check(folder_key, folder_id);
  // Every byte of the longer text is looked at, whatever differs first.
  const size_t n = std::max(expected.size(), check_hex.size());
  uint8_t diff = expected.size() == check_hex.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const auto a = static_cast<uint8_t>(i < expected.size() ? expected[i] : 0);
    const auto b = static_cast<uint8_t>(i < check_hex.size() ? check_hex[i] : 0);
    diff |= static_cast<uint8_t>(a ^ b);
  }
  if (diff != 0) return Error("that is not the key of this Strongroom");
  return {};
}

}  // namespace brimlo::strongroom
