// `PoolDisk`: one removable disk of a disk pool, as kept both in the pool's
// storage entry (its `StorageSpec`) and in the pool index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace brimlo {

struct PoolDisk {
  std::string id;     // 32 lower-case hex digits
  std::string label;  // unique within the pool
  std::optional<std::string> last_mount;
  uint64_t capacity_bytes = 0;
  uint64_t used_bytes = 0;
  int64_t last_seen_utc = 0;
  int64_t last_verified_utc = 0;
  bool retired = false;
  std::string place;  // empty: the pool's own place
  uint64_t free_bytes = 0;
  int64_t space_measured_utc = 0;
  int64_t write_failed_utc = 0;

  // `last_mount` always (null when unknown); `place` only when set;
  // `write_failed_utc` only when not 0.
  json::Value to_json() const;
  static Result<PoolDisk> from_json(const json::Value& v);
  friend bool operator==(const PoolDisk&, const PoolDisk&) = default;
};

}  // namespace brimlo
