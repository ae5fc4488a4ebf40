// The device directory a process works on: `--home` (or BRIMLO_HOME, which the
// parser folds into the option), else the platform's application-data folder.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"

namespace brimlo::cli {

// The default device directory: on macOS "Library/Application Support/Brimlo"
// under HOME; elsewhere "brimlo" under XDG_DATA_HOME, else ".local/share/brimlo"
// under HOME. None when the variables it needs are unset.
std::optional<std::filesystem::path> default_home();

// `given` when there is one, else the default; "HOME is not set; pass --home"
// when there is neither.
Result<std::filesystem::path> home(const std::optional<std::filesystem::path>& given);

}  // namespace brimlo::cli
