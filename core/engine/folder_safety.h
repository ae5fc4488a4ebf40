// The folder marker: a small file in an attached folder's directory naming the
// folder, so that an unmounted disk (an empty directory) is not read as a
// folder whose files were all deleted.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "core/ids.h"

namespace brimlo::engine::folder_safety {

inline constexpr std::string_view kMarkerFile = ".brimlo-folder";

// Writes `.brimlo-folder` into `dir` atomically, naming the folder.
// Errors carry "writing the folder marker in {}".
Status write_marker_for(const std::filesystem::path& dir, const Id& folder, std::string_view name);

}  // namespace brimlo::engine::folder_safety
