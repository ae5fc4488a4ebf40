// What a folder's trash holds at one moment: this device's trash merged with
// what it read of the other devices', with the removals that count, the
// folder's trash days and the history rule applied. Computed afresh per call.
#pragma once

#include <vector>

#include "core/engine/trash_entry.h"

namespace brimlo {

struct TrashSets {
  std::vector<TrashEntry> live;              // restorable; newest deletion first, then by path
  std::vector<TrashEntry> gone;              // expired or deleted for good; by id
  std::vector<TrashEntry> restored;          // by id
  std::vector<TrashEntry> kept_versions;     // newest first by (deleted_utc, clock, id)
  std::vector<TrashEntry> dropped_versions;  // by path, then id
};

}  // namespace brimlo
