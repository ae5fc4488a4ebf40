// The ledger's record of a published record, as the acceptor compares it.
#pragma once

#include <cstdint>

#include "core/crypto.h"
#include "core/record/kinds.h"

namespace brimlo::record {

struct Announcement {
  Kind kind = Kind::Manifest;
  Id16 scope{};
  uint64_t seq = 0;
  uint64_t base = 0;  // equal to `seq` for a base record
  uint16_t parts = 0;
  crypto::Hash32 hash{};  // the record hash
  uint64_t bytes = 0;     // stored size of all its parts
  uint64_t batch = 0;     // the seq of the writer's ledger batch that announced it
};

}  // namespace brimlo::record
