// What the ledger view says a storage holds, counted the way packs take room.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/ledger3/view.h"

namespace brimlo::storages3::drain {

// (bytes, packs) of the packs with a live copy on the storage; the bytes are
// the sum of their size classes.
std::pair<uint64_t, uint64_t> storage_usage(const ledger3::LedgerView& view, std::string_view storage);

}  // namespace brimlo::storages3::drain
