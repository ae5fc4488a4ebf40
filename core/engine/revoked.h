// What the device cache keeps of a device removed from the vault.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace brimlo::engine {

struct Revoked {
  std::string by;  // the revoking device's id
  int64_t issued_utc = 0;
  uint64_t cutoff_seq = 0;
  bool wipe = false;

  json::Value to_json() const;
  static Result<Revoked> from_json(const json::Value& v);
  friend bool operator==(const Revoked&, const Revoked&) = default;
};

}  // namespace brimlo::engine
