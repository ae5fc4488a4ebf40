// What a pull, or the fetch of single files, brought: counters of what
// arrived and from where, and lists of what could not be done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace brimlo::engine {

struct PullReport {
  uint64_t chunks_from_peers = 0;
  uint64_t bytes_from_peers = 0;
  uint64_t chunks_reused_local = 0;
  uint64_t bytes_reused_local = 0;
  std::string folder;
  uint64_t manifests_applied = 0;
  uint64_t files_updated = 0;
  uint64_t files_deleted = 0;
  uint64_t conflicts = 0;
  uint64_t chunks_downloaded = 0;
  uint64_t bytes_downloaded = 0;
  std::vector<std::string> files_unavailable;
  std::vector<std::string> forked_devices;
  std::vector<std::string> disks_needed;
  std::vector<std::string> renamed_locally;  // written only when not empty
  std::vector<std::string> files_ignored;
  std::vector<std::string> links_as_notes;
  std::vector<std::string> links_skipped;
  std::vector<std::string> metadata_problems;
  uint64_t files_waiting_for_space = 0;
  std::vector<std::string> low_space;
  std::vector<std::string> writes_refused;  // written only when not empty
  std::vector<std::string> kept_aside;      // written only when not empty
  std::optional<std::string> error;
  std::vector<std::string> storages_down;  // written only when not empty

  // One more file that a place without room held back; each place is listed once.
  void waiting_for_space(std::string_view place);
  json::Value to_json() const;
  std::string pretty() const { return json::pretty(to_json()); }
};

}  // namespace brimlo::engine
