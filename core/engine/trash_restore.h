// Putting files back from a folder's trash: the plan shown before a restore
// (which entries, where each goes, where its content comes from, what a cold
// read would cost) and the report of a restore carried out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/trash_entry.h"
#include "core/json.h"

namespace brimlo {

struct TrashRestorePlan {
  std::string folder;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t from_local_copies = 0;
  std::vector<std::string> cold_storages;  // ascending
  uint64_t cold_bytes = 0;
  std::optional<std::string> read_cost;
  std::vector<std::pair<std::string, std::string>> targets;  // (entry path, folder path), in plan order
  std::vector<std::string> unavailable;                      // each path once, in plan order

  json::Value to_json() const;
};

struct RestoredFile {
  std::string from;
  std::string to;
  uint64_t size = 0;
};

struct TrashRestoreReport {
  std::string folder;
  std::vector<RestoredFile> restored;
  uint64_t bytes = 0;
  uint64_t from_local_copies = 0;
  uint64_t from_storages = 0;
  bool cold_read = false;
  std::vector<std::string> unavailable;

  json::Value to_json() const;
};

namespace engine::trash {

// One entry a restore takes, in plan order.
struct RestoreItem {
  TrashEntry entry;
  std::string target;                        // a folder path
  std::optional<std::filesystem::path> local_copy;  // in this device's local trash
};

using Planned = std::pair<TrashRestorePlan, std::vector<RestoreItem>>;

// Whether a given path selects an entry's path: after its leading and
// trailing "/" go, it is empty, equal, or a parent directory of it.
bool path_selects(std::string_view stripped, std::string_view entry_path);
std::string_view strip_slashes(std::string_view path);

}  // namespace engine::trash
}  // namespace brimlo
