// The events of the older JSON ledger and the batches that carried them.
//
// Nothing writes batches any more; they are read from the local store. Events
// are still made here: the engine keeps this device's uncommitted events as a
// JSON list and shows them in the view as a provisional batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/packs.h"

namespace brimlo::ledger {

using packs::PackLoc;

// The writing device is the subject of every kind that names no device.
struct DeviceEnrolled {
  std::string name;
  friend bool operator==(const DeviceEnrolled&, const DeviceEnrolled&) = default;
};
struct FolderAdded {
  Id folder;
  friend bool operator==(const FolderAdded&, const FolderAdded&) = default;
};
// An empty `folder` makes this a claim on a stored object: `chunk` names the
// object (a loose sealed object or a pack) held on `storage`.
struct ChunkStored {
  Id folder;
  Id chunk;
  std::string object;
  std::string storage;
  uint64_t size = 0;
  std::optional<PackLoc> pack;
  friend bool operator==(const ChunkStored&, const ChunkStored&) = default;
};
struct ChunkOnDevice {
  Id folder;
  Id chunk;
  std::string object;
  uint64_t size = 0;
  friend bool operator==(const ChunkOnDevice&, const ChunkOnDevice&) = default;
};
struct ManifestPublished {
  Id folder;
  uint64_t seq = 0;
  std::string manifest_hash;
  uint64_t files = 0;
  friend bool operator==(const ManifestPublished&, const ManifestPublished&) = default;
};
struct StorageRetired {
  std::string storage;
  friend bool operator==(const StorageRetired&, const StorageRetired&) = default;
};
struct ChunkDropped {
  Id folder;
  Id chunk;
  std::string object;
  std::string storage;
  friend bool operator==(const ChunkDropped&, const ChunkDropped&) = default;
};
struct SnapshotTaken {
  Id backup;
  uint64_t seq = 0;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::string snapshot_hash;
  friend bool operator==(const SnapshotTaken&, const SnapshotTaken&) = default;
};
struct SnapshotExpired {
  Id backup;
  Id device;
  uint64_t seq = 0;
  friend bool operator==(const SnapshotExpired&, const SnapshotExpired&) = default;
};
struct BackupStopped {
  Id backup;
  friend bool operator==(const BackupStopped&, const BackupStopped&) = default;
};
// A kind this system does not know; it changes nothing.
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

using Event = std::variant<DeviceEnrolled, FolderAdded, ChunkStored, ChunkOnDevice, ManifestPublished,
                           StorageRetired, ChunkDropped, SnapshotTaken, SnapshotExpired, BackupStopped, Unknown>;

// The value of "type" for each kind, in the order of the variant.
std::string_view event_tag(const Event& e);

// The object form: "type" first, then the fields in declaration order; a
// chunk without a pack place has no "pack" member.
json::Value event_to_json(const Event& e);
Result<Event> event_from_json(const json::Value& v);
Result<std::vector<Event>> events_from_json(const json::Value& v);
// The pretty JSON list of events (the engine's pending events file).
std::string events_to_text(const std::vector<Event>& events);

// The body of one batch file: the events one device wrote at one time.
struct Batch {
  Id device;
  uint64_t seq = 0;
  std::optional<std::string> prev;  // read, never used
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  std::vector<Event> events;
  std::map<Id, uint64_t> seen;  // highest seq of each device the writer had taken in

  friend bool operator==(const Batch&, const Batch&) = default;

  static Result<Batch> from_json(const json::Value& v);
  // Exactly one JSON value, white space around it allowed.
  static Result<Batch> parse(std::string_view text);
};

}  // namespace brimlo::ledger
