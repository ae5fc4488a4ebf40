// One device's trash of one folder as three maps by id, the moves between
// record bodies and these maps, and what a reader holds of a writing device
// after applying its trash records in order.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/manifest3/state.h"
#include "core/record/either.h"
#include "core/trash3/record.h"

namespace brimlo::trash3 {

using manifest3::ApplySkip;

struct TrashDelta {
  std::vector<Entry> entries;
  std::vector<Removal> removals;
  std::vector<Entry> versions;
  std::vector<Id16> forgotten;  // ascending
  bool empty() const { return entries.empty() && removals.empty() && versions.empty() && forgotten.empty(); }
};

using ChangedIds = std::set<Id16>;

struct TrashSnapshot {
  std::map<Id16, Entry> entries;
  std::map<Id16, Removal> removals;
  std::map<Id16, Entry> versions;

  friend bool operator==(const TrashSnapshot&, const TrashSnapshot&) = default;

  static TrashSnapshot from_base(const TrashBody& body);
  // Drops the forgotten ids from all three maps, then puts in what the body lists.
  ChangedIds apply_delta(const TrashBody& body);
  static TrashDelta diff_to(const TrashSnapshot& old_snapshot, const TrashSnapshot& new_snapshot);
  // The ids whose value differs between the two, in any of the three maps.
  static ChangedIds changed_between(const TrashSnapshot& a, const TrashSnapshot& b);
};

using TrashApplied = record::Either<ChangedIds, ApplySkip>;

struct DeviceTrash {
  Hash32 hash{};  // record hash of the last applied record
  Id16 device{};
  uint64_t seq = 0;  // 0 while nothing was applied
  uint64_t base = 0;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  TrashSnapshot snapshot;

  // Applies one accepted record of this device; on a skip nothing changes.
  TrashApplied apply(const TrashBody& body, const Hash32& record_hash);

  friend bool operator==(const DeviceTrash&, const DeviceTrash&) = default;
};

}  // namespace brimlo::trash3
