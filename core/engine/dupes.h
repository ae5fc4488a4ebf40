// Two small reports: a folder's files of equal content, and the ledger
// batches this device holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo::engine {

struct FolderState;

struct DupeGroup {
  std::string content_hash;
  uint64_t size = 0;  // of the first path
  std::vector<std::string> paths;
  friend bool operator==(const DupeGroup&, const DupeGroup&) = default;
  json::Value to_json() const;
};

struct LedgerEntry {
  std::string device;
  uint64_t seq = 0;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  uint64_t events = 0;
  std::string hash;
  json::Value to_json() const;
};

// Groups of two or more live, non-empty files by content hash, in hash order.
std::vector<DupeGroup> dupe_groups(const FolderState& state);

}  // namespace brimlo::engine
