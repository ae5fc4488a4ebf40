// How well a folder's blocks are protected: bytes and blocks with a copy on
// cloud storages, disk storages and other devices, and where the blocks lie
// (here, elsewhere, verified or not).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/storage_spec.h"

namespace brimlo::engine::protection {

enum class Class : uint8_t { Cloud, Disks, Devices };

// The class of every configured storage and the transferrers, which count nowhere.
struct ClassTable {
  std::map<std::string, Class> classes;
  std::set<std::string> carriers;
  Class class_of(std::string_view storage) const;
};
ClassTable class_table(const std::vector<StorageSpec>& storages);

// x of total as a percentage truncated to one decimal; 100.0 only when wholly covered.
double percent(uint64_t x, uint64_t total);

struct ClassCoverage {
  uint64_t bytes = 0;
  double pct = 0.0;
  uint64_t blocks = 0;
  uint64_t verified_bytes = 0;
  double verified_pct = 0.0;
  json::Value to_json() const;
};

struct Protection {
  std::string state = "empty";
  double pct = 0.0;
  uint64_t total_bytes = 0;
  uint64_t total_blocks = 0;
  ClassCoverage cloud, disks, devices;
  uint64_t external_bytes = 0;
  uint64_t unprotected_bytes = 0;
  uint64_t unprotected_blocks = 0;
  uint64_t missing_bytes = 0;
  std::optional<std::string> policy_state;
  json::Value to_json() const;
};

struct StorageCopy {
  std::string storage;
  bool verified = false;
};

// One distinct object of the folder.
struct ObjectCover {
  uint64_t size = 0;
  std::vector<StorageCopy> copies;
  bool on_devices = false;  // another device holds it, or (else) it is here
};

Protection protection_of(const ClassTable& table, const std::vector<ObjectCover>& objects,
                         std::optional<std::string> policy_state);

struct BlockCounts {
  uint64_t chunks = 0;
  uint64_t chunks_without_storage_copy = 0;
  uint64_t chunks_verified_elsewhere = 0;
  uint64_t verified_here = 0, verified_away = 0, stored_here = 0, stored_away = 0, local_only = 0, missing = 0;
  json::Value blocks_json() const;
};

// One distinct chunk of the folder.
struct ChunkCover {
  bool local = false;
  std::vector<StorageCopy> copies;
};

BlockCounts block_counts(const std::set<std::string>& carriers, const std::vector<ChunkCover>& chunks);

}  // namespace brimlo::engine::protection
