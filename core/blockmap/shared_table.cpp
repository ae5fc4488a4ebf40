#include "core/blockmap/shared_table.h"

namespace brimlo::blockmap {

std::vector<packs::PackLoc> SharedTable::places(std::string_view object) {
  std::shared_lock lock(mu_);
  return table_.source_places(object);
}

bool SharedTable::is_live(std::string_view object, const packs::PackLoc& loc) {
  std::shared_lock lock(mu_);
  return table_.source_is_live(object, loc);
}

}  // namespace brimlo::blockmap
