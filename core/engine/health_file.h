// The storage health file `state/storage-health.json`: storages in an outage
// with their back-off, the identity last read from each storage, the heal
// queues of objects a storage missed, and the highest record sequence numbers
// this device wrote while a storage was down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/error.h"
#include "core/util.h"

namespace brimlo::engine {

// A heal queue holds at most this many names; the smallest go first.
inline constexpr size_t kMaxHealNames = 10'000;

// One storage's outage in progress. Every member is required in the file.
struct Rest {
  int64_t since_utc = 0;         // first failure of this outage
  int64_t last_failure_utc = 0;
  int64_t next_try_utc = 0;      // a sync run does not try the storage before this
  uint32_t failures = 0;         // at most one per run, saturating
  std::string error;             // the latest failure, whole chain, redacted

  json::Value to_json() const;
  static Result<Rest> from_json(const json::Value& v);
  friend bool operator==(const Rest&, const Rest&) = default;
};

struct HealthFile {
  std::map<std::string, Rest> down;                   // by storage name
  std::map<std::string, std::string> ids;             // storage name -> storage id
  std::map<std::string, std::set<std::string>> heal;  // storage name -> object names missed
  std::map<std::string, uint64_t> written;            // stream key -> highest seq written

  json::Value to_json() const;
  static Result<HealthFile> from_json(const json::Value& v);
  friend bool operator==(const HealthFile&, const HealthFile&) = default;
};

// Drops the smallest names (byte order) until the queue is within its cap.
void cap_heal(std::set<std::string>& names);

// The file as it is on disk; empty when it is absent or cannot be read or parsed.
HealthFile load_health_file(const std::filesystem::path& path);

// Several processes of one device save the file. `ours` was derived from `base`
// (the file as this process last read or wrote it); `disk` is what the file
// holds now. This process's changes to `down` and `ids` entries win over the
// disk's, entries it did not change keep the disk's value; heal queues get
// this process's additions and removals applied to the disk's queues; every
// `written` number keeps its largest value.
HealthFile merge_health(const HealthFile& disk, const HealthFile& base, const HealthFile& ours);

}  // namespace brimlo::engine
