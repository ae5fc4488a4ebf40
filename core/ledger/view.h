// The merged view of every device's older JSON ledger: chunks and where they
// lie, manifests, snapshots, devices, folders and acknowledgements.
//
// Every last-writer-wins field keeps the position of the event that wrote it
// and yields only to a strictly later one, so applying or merging the same
// facts again changes nothing but the counters.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/ids.h"
#include "core/ledger/events.h"
#include "core/packs.h"

namespace brimlo::ledger {

// Where an event stands in the vault's history; compared element by element.
struct EventPosition {
  uint64_t lamport = 0;
  Id device;
  uint64_t seq = 0;
  uint32_t index = 0;

  friend bool operator==(const EventPosition&, const EventPosition&) = default;
  friend auto operator<=>(const EventPosition&, const EventPosition&) = default;
};

// One storage's copy of a chunk.
struct Location {
  std::set<Id> claimed_by;
  std::set<Id> verified_by;  // carried in from checkpoints and caches, never added by apply
  int64_t claimed_utc = 0;
  int64_t verified_utc = 0;
  uint64_t lamport = 0;  // highest claim or verification
  uint64_t claimed_lamport = 0;
  std::optional<PackLoc> pack;
  uint64_t pack_lamport = 0;

  // Takes a well-formed pack place that is newer by (lamport, place).
  void set_pack(const PackLoc& loc, uint64_t at_lamport);
  friend bool operator==(const Location&, const Location&) = default;
};

struct ChunkRecord {
  std::string object;
  uint64_t size = 0;
  std::map<std::string, Location> storages;
  std::set<Id> devices;  // devices that hold the chunk themselves
  std::optional<EventPosition> object_at;
  std::optional<EventPosition> size_at;
  std::map<std::string, uint64_t> dropped;  // storage -> highest lamport of a drop

  void set_object(const std::string& name, const std::optional<EventPosition>& at);
  friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

struct SnapshotRecord {
  bool taken = false;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::string hash;
  bool expired = false;
  std::optional<EventPosition> taken_at;

  // Folds another record of the same snapshot in: the later taking wins whole,
  // an expiry is never undone.
  void take(const SnapshotRecord& other);
  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

// Which events a batch may carry, decided by the key that sealed it.
struct EventScope {
  enum class Kind { VaultWide, Replica, Folder };
  Kind kind = Kind::VaultWide;
  Id folder;  // for Kind::Folder

  static EventScope vault_wide() { return {}; }
  static EventScope replica() { return {Kind::Replica, {}}; }
  static EventScope one_folder(Id folder) { return {Kind::Folder, std::move(folder)}; }
  bool allows(const Event& e) const;
  friend bool operator==(const EventScope&, const EventScope&) = default;
};

using IdPair = std::pair<Id, Id>;
using SnapshotKey = std::tuple<Id, Id, uint64_t>;  // backup, device, seq

struct IdPairHash {
  size_t operator()(const IdPair& k) const noexcept {
    size_t a = std::hash<Id>()(k.first);
    return a ^ (std::hash<Id>()(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct LedgerView {
  // (folder, chunk) -> record; an empty folder marks a claim on a stored object.
  std::unordered_map<IdPair, ChunkRecord, IdPairHash> chunks;
  std::map<IdPair, uint64_t> manifests;                             // (folder, device) -> seq
  std::map<IdPair, std::pair<uint64_t, std::string>> manifest_hashes;  // (folder, device) -> (seq, hash)
  std::map<Id, std::string> devices;
  std::map<Id, EventPosition> devices_at;
  std::set<Id> folders;
  uint64_t max_lamport = 0;
  std::map<std::string, uint64_t> retired;  // storage -> highest lamport of a retirement
  uint64_t batches = 0;
  std::map<Id, std::map<Id, uint64_t>> acks;
  std::set<Id> forked;
  uint64_t object_claims = 0;
  std::map<SnapshotKey, SnapshotRecord> snapshots;
  std::set<Id> backups_stopped;
  uint64_t events_refused = 0;

  void apply(const Batch& batch);
  // Applies the events the scope allows and counts the others as refused.
  void apply_scoped(const Batch& batch, const EventScope& scope);

  // What `device` itself asserted of this view.
  LedgerView restricted_to(const Id& device) const;
  void merge(const LedgerView& other);
  // Moves claims on stored objects into locations of the chunks inside them.
  void fold_object_claims();

  friend bool operator==(const LedgerView&, const LedgerView&) = default;
};

}  // namespace brimlo::ledger
