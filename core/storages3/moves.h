// What data moves and drains read of a folder's block-map table.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "core/blockmap/table.h"

namespace brimlo::storages3::moves {

// The member rows of each of the packs that no mark of the table declares
// dead, from one scan of the table. A pack with rows gets an entry even when
// none is live; a pack without rows gets none.
Result<std::map<ledger3::Hash32, std::vector<blockmap::MapRow>>> members_of_packs(
    const blockmap::MapTable& table, const std::set<ledger3::Hash32>& packs);

}  // namespace brimlo::storages3::moves
