// This device's side of its manifest chain of one folder: compares the
// folder's current entries with what it last published, chooses a base or a
// delta, builds and seals the body, and advances once the parts are stored.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/manifest3/record.h"
#include "core/record/writer.h"

namespace brimlo::manifest3 {

// A sealed record waiting for its parts to be stored.
struct Pending {
  record::SealedRecord sealed;
  uint64_t entries = 0;  // file entries in the body
  uint64_t removed = 0;  // removed paths in the body
  Files files;           // the full entry map this record brings the stream to
  bool is_base = false;
};

struct ManifestWriter {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;          // last committed record; 0 when none
  uint64_t base = 0;         // base of the current chain; 0 when none
  uint64_t base_bytes = 0;   // stored size of that base
  uint64_t delta_bytes = 0;  // stored size of the records committed after it
  Hash32 prev{};             // record hash of the last committed record
  uint64_t min_chain = 64;   // records after a base before the size rule may start a new one
  uint64_t size_ratio = 16;  // weight of the delta bytes against the base bytes
  uint64_t max_chain = 1024; // distance from the base at which a new base is always written
  Files files;               // entries as of the last committed record
  bool needs_base = false;

  // Nothing when there is nothing to publish. The writer itself is not changed.
  Result<std::optional<Pending>> seal(const record::RecordWriter& signer, const record::KeyId& key,
                                      const Files& current, uint64_t lamport, int64_t created_utc) const;
  void commit(Pending pending);
};

}  // namespace brimlo::manifest3
