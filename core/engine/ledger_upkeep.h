// The ledger upkeep of a sync round: acknowledgements other devices wait
// for, a checkpoint of this device's own ledger every so many batches, and
// the pruning of batches every counted device has acknowledged.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace brimlo::engine {

class LedgerOps;

struct UpkeepLimits {
  // A checkpoint is sealed once the head is this many batches above the base.
  uint64_t checkpoint_interval = 256;
  // Own batches kept below the base, locally and on the storages.
  uint64_t local_keep = 8;
};

// Member device, fenced, removed, or an alarm with problems or a fork.
bool signs_nothing(LedgerOps& ops);

// Signs and pushes an empty batch carrying this device's seen heads when
// another device waits for it; true when one was signed.
Result<bool> sign_due_acks3(LedgerOps& ops);

// The upkeep, run as the logged operation "ledger upkeep". A device that must
// not sign (member device, removed, fenced, alarm problems or fork) does nothing.
Status ledger_upkeep(LedgerOps& ops, const UpkeepLimits& limits = {});

}  // namespace brimlo::engine
