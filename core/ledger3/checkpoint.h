// Checkpoints of a device's ledger and the storage keys of ledger objects.
#pragma once

#include <cstdint>
#include <string>

#include "core/record/kinds.h"

namespace brimlo::ledger3::checkpoint {

// "ledger/<device hex>/<seq:016>-0000.rec"
std::string batch_key(const record::Id16& device, uint64_t seq);
// "ledger/<device hex>/checkpoint-<seq:016>-<part:04>.rec"
std::string checkpoint_key(const record::Id16& device, uint64_t seq, uint16_t part);

}  // namespace brimlo::ledger3::checkpoint
