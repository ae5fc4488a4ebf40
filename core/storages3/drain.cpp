#include "core/storages3/drain.h"

#include "core/packs.h"

namespace brimlo::storages3::drain {

std::pair<uint64_t, uint64_t> storage_usage(const ledger3::LedgerView& view, std::string_view storage) {
  const std::optional<uint16_t> index = view.tables.find_storage(storage);
  if (!index) return {0, 0};
  uint64_t bytes = 0;
  uint64_t count = 0;
  for (const auto& [hash, record] : view.packs) {
    const ledger3::PackPlace* place = record.place(*index);
    if (!place || !view.live(hash, *index, *place)) continue;
    if (record.size_class < packs::kClasses.size()) bytes += packs::kClasses[record.size_class];
    ++count;
  }
  return {bytes, count};
}

}  // namespace brimlo::storages3::drain
