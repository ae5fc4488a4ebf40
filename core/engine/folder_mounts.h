// Where and how this device keeps the vault's folders: canonical directory
// texts and the reading of the per-folder settings of `config.json`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/freespace.h"
#include "core/vault/folder_mount.h"

namespace brimlo::engine {

// The canonical absolute text of an existing path: symbolic links, "." and
// ".." resolved; invalid UTF-8 shown as U+FFFD.
Result<std::string> canonical(const std::filesystem::path& path);

// A folder's minimum free space when its mount sets none: 5 % of its disk.
inline MinFree default_min_free() { return MinFree::percent(500); }

// Names compared in this form clash: white space trimmed at both ends, then lower-cased.
std::string folded_name(std::string_view name);

}  // namespace brimlo::engine
