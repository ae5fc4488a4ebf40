// The trash seen whole: one row per trashed file, and the sums of the status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace brimlo {

struct TrashItem {
  std::string folder;
  std::string folder_id;
  std::string id;
  std::string path;
  uint64_t size = 0;
  int64_t deleted_utc = 0;
  std::string deleted_by;  // the device's name
  std::string deleted_by_id;
  int64_t expires_utc = 0;
  bool local_copy = false;
  std::vector<std::string> storages;
  bool cold_only = false;

  json::Value to_json() const;
};

struct TrashStatus {
  uint32_t days = 30;
  std::map<std::string, uint32_t> folder_days;  // by folder name
  std::optional<std::string> storage;
  std::optional<std::string> storage_here;
  bool storage_cold = false;
  std::vector<std::string> notes;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  std::map<std::string, uint64_t> by_storage;
  uint64_t local_copies = 0;
  uint64_t local_copy_bytes = 0;
  std::optional<int64_t> last_upkeep_utc;
  std::optional<int64_t> next_expiry_utc;
  uint64_t drops_waiting = 0;

  json::Value to_json() const;
};

// Which trash storage a change of the settings asks for.
struct TrashStorageChoice {
  enum class Kind { Keep, None, Named } kind = Kind::Keep;
  std::string name;
};

}  // namespace brimlo
