// This device's side of its trash chain of one folder: compares the current
// trash with what it last published, chooses a base or a delta by the same
// rule as the manifest chains, seals the body, and advances once the caller
// has stored the parts (or forgets an attempt whose name was taken).
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/record/writer.h"
#include "core/trash3/state.h"

namespace brimlo::trash3 {

// A sealed record waiting for its parts to be stored.
struct Pending {
  record::SealedRecord sealed;
  uint64_t items = 0;     // entries, removals and versions in the body
  TrashSnapshot snapshot; // the full trash this record brings the chain to
  bool is_base = false;
};

struct TrashWriter {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;          // last committed record; 0 when none
  uint64_t base_seq = 0;     // base of the current chain; 0 when none
  uint64_t base_bytes = 0;   // stored size of that base
  uint64_t delta_bytes = 0;  // stored size of the records committed after it
  Hash32 hash{};             // record hash of the last committed record; zero after an abandoned attempt
  uint64_t min_chain = 64;
  uint64_t size_ratio = 16;
  uint64_t max_chain = 1024;
  TrashSnapshot snapshot;    // the trash as of the last committed record
  bool force_base = false;

  // Nothing when there is nothing to publish. The writer itself is not changed.
  Result<std::optional<Pending>> seal(const record::RecordWriter& signer, const record::KeyId& key,
                                      const TrashSnapshot& current, uint64_t lamport, int64_t created_utc) const;
  void commit(Pending pending);
  // The parts could not be stored: the next record is a base after the seq tried.
  void abandon(const Pending& pending);
};

}  // namespace brimlo::trash3
