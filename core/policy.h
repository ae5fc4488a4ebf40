// A folder's durability policy: how many copies of every chunk must exist,
// how many in named places, and how recently one must have been verified.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace brimlo::policy {

struct Policy {
  uint32_t min_copies = 0;
  // Place name to minimum copies there; byte order of the names.
  std::map<std::string, uint32_t> min_per_place;
  std::optional<uint32_t> verified_within_days;

  // At least 1 copy, 1 at "cloud", 1 at "home", verified within 30 days.
  static Policy folder_default();
  // One line: the clauses joined by ", ", or "no requirements".
  std::string describe() const;

  // All three members always present; `verified_within_days` null when unset.
  json::Value to_json() const;
  // An object or an array of up to three fields; absent fields take their defaults.
  static Result<Policy> from_json(const json::Value& v);

  friend bool operator==(const Policy&, const Policy&) = default;
};

// "on your own disks", "in external storage (S3 and the like)" or "in place '{}'".
std::string place_phrase(std::string_view place);

}  // namespace brimlo::policy
