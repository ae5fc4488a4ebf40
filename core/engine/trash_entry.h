// One trashed file or replaced version as this device keeps it in a folder's
// trash cache, and one removal of an entry from the trash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/manifest.h"

namespace brimlo {

struct TrashEntry {
  std::string id;  // 32 lower-case hex digits
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970
  std::string content_hash;
  std::vector<manifest::ChunkRef> chunks;
  int64_t deleted_utc = 0;
  std::string deleted_by;
  uint64_t clock = 0;
  std::optional<Id> author;

  friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
  // `author` left out when unknown.
  json::Value to_json() const;
  static Result<TrashEntry> from_json(const json::Value& v);
};

struct TrashRemoval {
  int64_t utc = 0;
  std::string by;
  bool restored = false;  // false: deleted for good
  int64_t deleted_utc = 0;
  uint64_t lamport = 0;

  friend bool operator==(const TrashRemoval&, const TrashRemoval&) = default;
  json::Value to_json() const;
  static Result<TrashRemoval> from_json(const json::Value& v);
};

}  // namespace brimlo
