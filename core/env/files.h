// File-system calls whose failures matter for safety, behind one seam.
#pragma once

#include <filesystem>
#include <span>

#include "core/error.h"

namespace brimlo::env {

// Writes `bytes` to a new temporary file beside `target` (a dot, the target's
// name, ".tmp-" and 16 hex digits; mode 0600) and syncs it to the device.
// Gives the temporary file's path; on failure nothing is left behind.
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Moves `from` to `to` only when nothing exists at `to`: false (and `from`
// removed) when something does. Uses renameat2(RENAME_NOREPLACE), else link();
// on a file system that supports neither it checks, then renames, which two
// racing writers can both win.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Syncs a directory so that a rename in it survives a crash; errors are ignored.
void sync_dir(const std::filesystem::path& dir);

// How far down the ladder `rename_no_replace` starts (tests only).
enum class NoReplaceMode { Rename2, Link, CheckThenRename };
class ScopedNoReplaceMode {
 public:
  explicit ScopedNoReplaceMode(NoReplaceMode mode);
  ~ScopedNoReplaceMode();
  ScopedNoReplaceMode(const ScopedNoReplaceMode&) = delete;
  ScopedNoReplaceMode& operator=(const ScopedNoReplaceMode&) = delete;

 private:
  NoReplaceMode previous_;
};

}  // namespace brimlo::env
