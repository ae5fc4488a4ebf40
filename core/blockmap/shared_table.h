// A folder's table as the engine shares it: one read-write lock around the
// table. Lookups and the pack context's questions read under the shared lock;
// a pull, or a publication with its apply, holds the exclusive lock throughout.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blockmap/table.h"
#include "core/pack_context.h"

namespace brimlo::blockmap {

class SharedTable final : public PlaceSource {
 public:
  explicit SharedTable(MapTable table) : table_(std::move(table)) {}

  // The table with the lock held for as long as the guard lives.
  struct Reading {
    std::shared_lock<std::shared_mutex> lock;
    const MapTable& table;
  };
  struct Writing {
    std::unique_lock<std::shared_mutex> lock;
    MapTable& table;
  };
  Reading read() const { return {std::shared_lock(mu_), table_}; }
  Writing write() { return {std::unique_lock(mu_), table_}; }

  // The block's locations, unmarked first; nothing for a name that is not 64 hex digits.
  std::vector<packs::PackLoc> places(std::string_view object) override;
  bool is_live(std::string_view object, const packs::PackLoc& loc) override;

 private:
  mutable std::shared_mutex mu_;
  MapTable table_;
};

}  // namespace brimlo::blockmap
