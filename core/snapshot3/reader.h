// The snapshots of one backup as this device read them, and the rules by which
// snapshot records expire. Which records exist, which are bases and which have
// expired is known from the ledger view: the reader fetches exactly the records
// it still needs, by name, and never lists a snapshot stream to read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/record/accept.h"
#include "core/record/announcement.h"
#include "core/record/ledger_streams.h"
#include "core/record/store.h"
#include "core/snapshot3/record.h"
#include "core/storage.h"

namespace brimlo::snapshot3 {

using crypto::Hash32;

// What the ledger recorded of one snapshot.
struct SnapshotFacts {
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool taken = false;    // its taking was recorded
  bool expired = false;  // its expiry was recorded
};

// (device, seq): one snapshot record of a backup.
using SnapKey = std::pair<Id16, uint64_t>;

// What snapshot reading and expiry ask of the merged ledger view.
class SnapshotLedger : public record::LedgerStreams {
 public:
  // The announcements of one stream, by seq.
  virtual std::map<uint64_t, record::Announcement> announced(record::Kind kind, const Id16& scope,
                                                             const Id16& device) const = 0;
  // Whether that seq of the stream was announced twice with different content.
  virtual bool forked_at(record::Kind kind, const Id16& scope, const Id16& device, uint64_t seq) const = 0;
  virtual std::optional<SnapshotFacts> snapshot(const Id16& backup, const Id16& device, uint64_t seq) const = 0;
  virtual std::map<SnapKey, SnapshotFacts> snapshots(const Id16& backup) const = 0;
  virtual bool stopped(const Id16& backup) const = 0;
};

// The snapshot a running backup always keeps: its newest taken, unexpired one
// from a device that is not forked.
std::optional<SnapKey> kept_newest(const SnapshotLedger& view, const Id16& backup);
// `expiry`, when given, stands in for the ledger's expiry time of the record.
bool expired_in(const SnapshotLedger& view, const Id16& backup, const Id16& device, uint64_t seq,
                std::optional<int64_t> expiry, int64_t now);
// The seqs of the device's stream that may be deleted, ascending: expired, and
// not the base of a delta that is not.
std::vector<uint64_t> deletable(const SnapshotLedger& view, const Id16& backup, const Id16& device, int64_t now);
// Deletes the parts of those records; the number deleted, or the first error.
Result<uint64_t> delete_records(Storage& storage, const Id16& backup, const Id16& device,
                                const std::vector<uint64_t>& seqs);

struct Loaded {
  uint64_t base = 0;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  Files files;                  // the record's own entries; a base: every file
  std::set<std::string> removed;  // empty for a base
};

struct WantSnap {
  Id16 device{};
  uint64_t seq = 0;
  uint64_t base = 0;   // as announced
  uint16_t parts = 0;  // as announced
  friend bool operator==(const WantSnap&, const WantSnap&) = default;
};

struct SnapshotInfo {
  Id16 device{};
  uint64_t seq = 0;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t base = 0;
  uint64_t files = 0;  // from the ledger; 0 when it has none
  uint64_t bytes = 0;
  friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

struct SnapshotPull {
  std::vector<record::Refused> refused;
  uint64_t loaded = 0;
  uint64_t unannounced = 0;
  uint64_t missing_base = 0;  // deltas left out because their base is not loaded
};

struct AddOutcome {
  enum class Type : uint8_t { Added, BaseMissing, Refused };
  Type type = Type::Added;
  std::string refusal;
};

struct BackupSnapshots {
  Id16 backup{};
  std::map<SnapKey, Loaded> loaded;

  std::vector<WantSnap> wanted(const SnapshotLedger& view, int64_t now) const;
  // Storage errors end the pull; records loaded before stay.
  Result<SnapshotPull> pull(const record::RecordStore& store, const SnapshotLedger& view, int64_t now,
                            record::RecordsRefused& tally);
  AddOutcome add(const SnapshotBody& body);
  // Unexpired snapshots, newest first.
  std::vector<SnapshotInfo> list(const SnapshotLedger& view, int64_t now) const;
  Result<Files> reconstruct(const Id16& device, uint64_t seq) const;
  // Objects that unexpired snapshots need; a name may occur more than once.
  std::vector<Hash32> references(const SnapshotLedger& view, int64_t now) const;
};

}  // namespace brimlo::snapshot3
