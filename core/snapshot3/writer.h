// This device's side of its snapshot stream of one backup: each snapshot is
// sealed as a base or as a delta against the current base, and a group of
// records resting on one base ends early when a delta grows past a quarter of
// the base's packed size.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/record/writer.h"
#include "core/snapshot3/record.h"

namespace brimlo::snapshot3 {

// A sealed snapshot record waiting for its parts to be stored.
struct Pending {
  record::SealedRecord sealed;
  uint64_t packed_bytes = 0;
  uint64_t entries = 0;
  uint64_t removed = 0;
  Files files;  // a base: the snapshot's whole entry map; a delta: empty
  bool is_base = false;
};

struct SnapshotWriter {
  Id16 backup{};
  Id16 device{};
  uint64_t seq = 0;         // last committed record; 0 when none
  uint64_t base_seq = 0;    // the current base; 0 when none
  uint64_t base_bytes = 0;  // packed size of the current base's body
  Files base_files;         // the current base's entries
  uint64_t size_ratio = 4;
  uint32_t max_on_base = 32;  // most records, the base included, resting on one base
  uint32_t on_base = 0;       // records committed on the current base, the base included
  bool force_base = false;

  // `files` is the snapshot's complete entry map. The writer itself is not changed.
  Result<Pending> seal(const record::RecordWriter& signer, const record::KeyId& key, const Files& files,
                       uint64_t lamport, int64_t taken_utc, int64_t expires_utc) const;
  void commit(Pending pending);
};

}  // namespace brimlo::snapshot3
