#include "core/storages3/moves.h"

namespace brimlo::storages3::moves {

Result<std::map<ledger3::Hash32, std::vector<blockmap::MapRow>>> members_of_packs(
    const blockmap::MapTable& table, const std::set<ledger3::Hash32>& packs) {
  std::map<ledger3::Hash32, std::vector<blockmap::MapRow>> out;
  if (packs.empty()) return out;
  auto scan = table.scan();
  while (auto next = scan.next()) {
    if (!next->ok()) return std::move(*next).error();
    blockmap::MapRow row = std::move(*next).value();
    if (!packs.contains(row.pack)) continue;
    auto& members = out[row.pack];
    auto state = BRIMLO_TRY(table.mark_state(row.pack, row.offset));
    if (!state.marked()) members.push_back(std::move(row));
  }
  return out;
}

}  // namespace brimlo::storages3::moves
