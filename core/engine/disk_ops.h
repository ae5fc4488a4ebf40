// The reports of the disk operations: checking a disk of a pool and adding one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/pool_disk.h"

namespace brimlo::engine {

struct DiskCheckReport {
  std::string pool;
  std::string label;
  std::filesystem::path mount;
  uint64_t objects_checked = 0;
  uint64_t bytes_checked = 0;
  std::vector<std::string> bad;      // bad copies dropped from the disk
  std::vector<std::string> missing;  // listed on the disk by the pool index, but absent
  uint64_t adopted = 0;
  uint64_t objects_removed = 0;  // queued deletions applied
  uint64_t bytes_removed = 0;
  uint64_t objects_added = 0;  // written while filling the disk
  uint64_t bytes_added = 0;
  uint32_t group_copies = 0;
  uint64_t group_short = 0;

  json::Value to_json() const;
};

struct DiskAddReport {
  std::string pool;
  PoolDisk disk;
  uint64_t objects_added = 0;
  uint64_t bytes_added = 0;
  std::optional<std::string> warning;  // left out of the JSON when absent

  json::Value to_json() const;
};

}  // namespace brimlo::engine
