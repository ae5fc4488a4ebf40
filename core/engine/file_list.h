// A folder's files as this device has them (here, a placeholder or missing),
// with what was recorded about each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fsmeta.h"
#include "core/json.h"

namespace brimlo::engine {

struct FileEntry {
  std::string path;
  uint64_t size = 0;
  std::string state;  // "local", "placeholder" or "missing"
  bool pinned = false;
  std::string content_hash;
  bool selective = false;
  std::string disk;
  bool media = false;
  int64_t modified_utc = 0;
  std::optional<int64_t> last_accessed_utc;
  std::optional<fsmeta::FileMeta> meta;

  json::Value to_json() const;
};

// "/…", "\…" or a drive letter followed by ":".
bool absolute_link(std::string_view target);

}  // namespace brimlo::engine
