// The records that describe a Strongroom folder: its folder key wrapped once
// for every enrolled security key, with a key check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo::strongroom {

// Which kind of security key opens an enrolled key.
enum class Method { Fido2, Software };

Status read_into(const json::Value& v, Method& out);
// "fido2" or "software", as JSON and the Strongroom records name them.
std::string_view method_name(Method m);
// The method of that name, or the error of an unknown variant.
Result<Method> method_from_name(std::string_view name);

struct EnrolledKey {
  Method method = Method::Fido2;
  std::string credential;
  std::string salt_hex;
  std::string wrapped_key_hex;
  std::string label;      // left out of JSON when empty
  int64_t added_utc = 0;  // left out of JSON when 0

  json::Value to_json() const;
  static Result<EnrolledKey> from_json(const json::Value& v);
  friend bool operator==(const EnrolledKey&, const EnrolledKey&) = default;
};

// The main key's fields first, then the backups; optional members are left
// out of JSON when empty or 0.
struct StrongroomInfo {
  Method method = Method::Fido2;
  std::string credential;
  std::string salt_hex;
  std::string wrapped_key_hex;
  std::string label;
  int64_t added_utc = 0;
  std::vector<EnrolledKey> backups;
  int64_t updated_utc = 0;
  std::string check_hex;

  json::Value to_json() const;
  static Result<StrongroomInfo> from_json(const json::Value& v);
  // The enrolled keys: the described key first, then the backups.
  std::vector<EnrolledKey> keys() const;
  friend bool operator==(const StrongroomInfo&, const StrongroomInfo&) = default;
};

}  // namespace brimlo::strongroom
