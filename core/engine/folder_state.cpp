#include "core/engine/folder_state.h"

namespace brimlo::engine {

bool FolderState::holds_files() const {
  for (const auto& [path, file] : files)
    if (!file.deleted && !file.chunks.empty()) return true;
  return false;
}

Result<FolderState> FolderState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct FolderState", {}, false));
  FolderState s;
  BRIMLO_TRY(f.opt("files", s.files));
  return s;
}

}  // namespace brimlo::engine
