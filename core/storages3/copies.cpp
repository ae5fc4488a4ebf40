#include "core/storages3/copies.h"

#include <map>

#include "core/ledger3/store_files.h"

namespace brimlo::storages3::copies {

Result<ledger3::Hash32> object_bin(const Id& name) {
  auto bin = ledger3::store_files::hash_from_hex(name.str());
  if (!bin) return Error::fmt("object name {} is not 32 bytes", name.str());
  return *bin;
}

std::vector<BlockCopy> block_copy_details(const ledger3::LedgerView& view, const ledger3::BlockMapView& table,
                                          const ledger3::Hash32& block) {
  std::map<std::string, BlockCopy, std::less<>> by_storage;
  for (const ledger3::BlockPlace& bp : view.block_places(block, table)) {
    if (bp.marked) continue;
    for (const ledger3::PackCopy& copy : view.copies(bp.place.pack)) {
      auto [it, added] = by_storage.try_emplace(copy.storage);
      BlockCopy& entry = it->second;
      if (added) {
        entry.storage = copy.storage;
        entry.pack = bp.place.pack;
      }
      if (copy.cross_verified) {
        entry.verified = true;
        entry.verified_utc = std::max(entry.verified_utc, copy.verified_utc);
      }
      if (copy.stored_utc > 0 && (entry.stored_utc == 0 || entry.stored_utc > copy.stored_utc))
        entry.stored_utc = copy.stored_utc;
    }
  }
  std::vector<BlockCopy> out;
  out.reserve(by_storage.size());
  for (auto& [name, entry] : by_storage) out.push_back(std::move(entry));
  return out;
}

}  // namespace brimlo::storages3::copies
