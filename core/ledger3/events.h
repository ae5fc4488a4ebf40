// Ledger batches and their events. A device's ledger is a chain of batches;
// each names the record hash of the one before it and carries up to 65536 raw
// events (a tag and an encoded body). Events decode one by one: an unknown tag
// or a body that breaks its limits is counted and skipped, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/kinds.h"

namespace brimlo::ledger3 {

using record::Id16;
using crypto::Hash32;

inline constexpr size_t kMaxBatchEvents = 65536;

struct DecodedEvent;

struct RawEvent {
  uint16_t tag = 0;
  std::vector<uint8_t> body;

  // An unknown tag is not looked into; a body that runs short, overflows a
  // field, holds bad UTF-8 or breaks a limit is malformed. Bytes after the
  // fields are ignored.
  DecodedEvent decode() const;
  friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

struct DeviceEnrolled {
  std::string name;
  friend bool operator==(const DeviceEnrolled&, const DeviceEnrolled&) = default;
};
struct FolderAdded {
  Id16 folder{};
  friend bool operator==(const FolderAdded&, const FolderAdded&) = default;
};
struct PackStored {
  std::string storage;
  Hash32 pack{};
  uint8_t size_class = 0;  // 0..5
  Id16 folder{};           // all zero for a pack of no folder
  uint64_t map_seq = 0;
  friend bool operator==(const PackStored&, const PackStored&) = default;
};
struct PackOn {
  std::string storage;
  Hash32 pack{};
  friend bool operator==(const PackOn&, const PackOn&) = default;
};
struct PackVerified : PackOn {};
struct PackDropped : PackOn {};
// A published record of a stream (kinds 1 to 4) as the ledger announces it.
struct Announcement {
  uint8_t kind = 0;
  Id16 scope{};
  uint64_t seq = 0;
  uint64_t base = 0;
  uint16_t parts = 0;
  Hash32 body_hash{};
  uint64_t size = 0;
  friend bool operator==(const Announcement&, const Announcement&) = default;
};
struct RecordPublished : Announcement {};
struct StorageRetired {
  std::string storage;
  friend bool operator==(const StorageRetired&, const StorageRetired&) = default;
};
struct SnapshotTaken {
  Id16 backup{};
  uint64_t seq = 0;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  friend bool operator==(const SnapshotTaken&, const SnapshotTaken&) = default;
};
struct SnapshotExpired {
  Id16 backup{};
  Id16 device{};  // the device that took the snapshot
  uint64_t seq = 0;
  friend bool operator==(const SnapshotExpired&, const SnapshotExpired&) = default;
};
struct BackupStopped {
  Id16 backup{};
  friend bool operator==(const BackupStopped&, const BackupStopped&) = default;
};

// One event; the variant index plus one is its tag.
struct Event {
  std::variant<DeviceEnrolled, FolderAdded, PackStored, PackVerified, PackDropped, RecordPublished, StorageRetired,
               SnapshotTaken, SnapshotExpired, BackupStopped>
      v;

  uint16_t tag() const { return static_cast<uint16_t>(v.index() + 1); }
  RawEvent to_raw() const;
  friend bool operator==(const Event&, const Event&) = default;
};

enum class EventFate : uint8_t { Decoded, Unknown, Malformed };
struct DecodedEvent {
  EventFate fate = EventFate::Unknown;
  std::optional<Event> event;  // when Decoded
};

struct DecodedBatch {
  std::vector<std::pair<uint32_t, Event>> events;  // index among all raw events
  uint64_t unknown = 0;
  uint64_t malformed = 0;
};

struct Batch {
  Id16 device{};
  uint64_t seq = 0;
  Hash32 prev{};  // record hash of batch seq - 1; zero before the first
  uint64_t clock = 0;
  int64_t time_utc = 0;
  std::vector<std::pair<Id16, uint64_t>> seen;
  std::vector<RawEvent> events;

  Result<std::vector<uint8_t>> to_compact() const;
  // Bytes after the last field are ignored.
  static Result<Batch> from_compact(std::span<const uint8_t> bytes);
  DecodedBatch decoded() const;
  friend bool operator==(const Batch&, const Batch&) = default;
};

// Groups events, in order, into batch-sized groups: at most 65536 events and,
// unless alone, at most 15,728,640 bytes counting 8 per event beyond its body.
// Always at least one (possibly empty) group.
std::vector<std::vector<RawEvent>> split_events(std::vector<RawEvent> events);

}  // namespace brimlo::ledger3
