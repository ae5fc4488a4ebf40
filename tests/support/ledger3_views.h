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

}  // namespace brimlo::testing
