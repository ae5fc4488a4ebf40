// Helpers for tests of the merged ledger view: batches made from events, and
// a text form of a view that names devices, folders and storages instead of
// their table indexes, so views built in different orders compare equal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/ledger3/view.h"
#include "tests/support/manifest_world.h"
#include "tests/support/record_fakes.h"

namespace brimlo::testing {

ledger3::Batch view_batch(const record::Id16& device, uint64_t seq, uint64_t clock,
                          const std::vector<ledger3::Event>& events, int64_t time_utc = 1000,
                          std::vector<std::pair<record::Id16, uint64_t>> seen = {});

// Every field of the view, indexes resolved, packs and member events sorted.
std::string canonical(const ledger3::LedgerView& view);

// Ids the view tests share: devices, folders and packs.
namespace view_ids {
inline const record::Id16 kA = id16(0xA0), kB = id16(0xB0), kC = id16(0xC0);
inline const record::Id16 kF = id16(0xF1), kG = id16(0xF2);
inline const crypto::Hash32 kP = h32(0x11), kQ = h32(0x22);
}  // namespace view_ids

}  // namespace brimlo::testing
