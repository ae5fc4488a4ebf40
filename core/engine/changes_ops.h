// The engine's side of a folder's change log: what `Engine::changes` is asked
// and what it answers, with device and person names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/change_log.h"
#include "core/json.h"

namespace brimlo::engine {

struct ChangesQuery {
  std::optional<int64_t> since;  // UTC seconds
  std::optional<std::string> path;
  std::optional<std::string> device;  // a name or an id prefix
  std::optional<std::string> user;
  uint64_t limit = 0;  // 0: all
};

struct ChangeView {
  changes::ChangeEvent event;
  std::string device_name;
  std::optional<std::string> user;
  std::string source_name;

  json::Value to_json() const;
  static Result<ChangeView> from_json(const json::Value& v);
};

struct ChangesReport {
  std::string folder;
  std::optional<std::string> path;
  bool file = false;  // the path named one file, followed through its renames
  std::vector<ChangeView> changes;  // newest first
  bool truncated = false;

  json::Value to_json() const;
  static Result<ChangesReport> from_json(const json::Value& v);
};

// Keeps the events of `path` and its earlier names (a file), or those under
// it (a directory); whether it named a file.
bool filter_path(std::vector<changes::ChangeEvent>& events, const std::string& path);

}  // namespace brimlo::engine
