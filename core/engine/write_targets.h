// Where a folder's new blocks go on this device (`WriteTargets`) and where one
// block's copies stand now (`BlockStanding`); `wants` combines both.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/ids.h"
#include "core/ledger3/view.h"

namespace brimlo::blockmap {
class MapTable;
}

namespace brimlo::engine {

struct BlockStanding {
  std::set<std::string> copies;   // storages holding a live copy of a pack with the block
  std::set<std::string> dropped;  // storages a pack with the block was dropped from

  // Both sets are empty for an object name that is not 64 hex digits.
  static BlockStanding of(const ledger3::LedgerView& view, const blockmap::MapTable& table, const Id& object);
};

struct WriteTargets {
  std::optional<std::set<std::string>> storages;  // none: every storage
  std::optional<std::string> trash;
  std::set<std::string> carriers;
  std::set<std::string> closed;

  bool wants(std::string_view storage, const BlockStanding* standing) const;
};

}  // namespace brimlo::engine
