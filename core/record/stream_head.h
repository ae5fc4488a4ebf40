// The fields with which every body of a per-folder chain (manifests, trash)
// begins, in their encoded order, and the rule that ends a chain of deltas.
#pragma once

#include <cstdint>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/compact.h"
#include "core/record/kinds.h"

namespace brimlo::record {

// Where a body stands in its writer's chain of one folder.
struct StreamHead {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  uint64_t base = 0;       // equal to `seq` in a base
  crypto::Hash32 prev{};   // all zero in the record with seq 1

  bool is_base() const { return base == seq; }
  void encode_head(compact::Writer& w) const;
  Status decode_head(compact::Reader& r);
  friend bool operator==(const StreamHead&, const StreamHead&) = default;
};

// When a chain starts a new base although it has one: `n` records after the
// base, at `max_chain` always, and from `min_chain` on once the deltas,
// weighed by `size_ratio` (the product saturates), reach the base's bytes.
struct ChainRule {
  uint64_t min_chain = 0;
  uint64_t size_ratio = 0;
  uint64_t max_chain = 0;

  bool base_due(uint64_t n, uint64_t base_bytes, uint64_t delta_bytes) const;
};

}  // namespace brimlo::record
