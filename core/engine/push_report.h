// What a push did: scan counts, blocks uploaded, what was published and
// committed, and the storages that could not take blocks. The upload of a
// backup snapshot fills the same report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo::engine {

struct PushReport {
  std::string folder;
  uint64_t files_scanned = 0;
  uint64_t files_changed = 0;
  uint64_t chunks_uploaded = 0;  // one per storage that took a block
  uint64_t bytes_uploaded = 0;   // sealed bytes, per storage
  std::optional<uint64_t> manifest_seq;
  std::optional<uint64_t> batch_seq;
  uint64_t thumbnails = 0;
  std::vector<std::string> storages_unavailable;
  std::vector<std::string> storages_full;
  uint64_t files_ignored = 0;
  uint64_t files_unreadable = 0;
  uint64_t metadata_changed = 0;
  bool read_only = false;              // written only when true
  std::vector<std::string> kept_aside;  // written only when not empty
  std::optional<std::string> upload_pending;  // written only when present

  // Keys in field order.
  json::Value to_json() const;
  std::string pretty() const { return json::pretty(to_json()); }
};

}  // namespace brimlo::engine
