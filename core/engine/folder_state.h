// A folder's local state on this device, `state/<folder id>.json`, as far as
// the engine reads it so far: the published file entries by vault path. Other
// members of the file are left for their own readers.
#pragma once

#include <map>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/manifest.h"

namespace brimlo::engine {

struct FolderState {
  std::map<std::string, manifest::FileState> files;

  // Whether an entry that is not deleted has at least one chunk.
  bool holds_files() const;
  static Result<FolderState> from_json(const json::Value& v);
};

}  // namespace brimlo::engine
