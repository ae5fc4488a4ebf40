// An advisory lock on a lock file (flock), shared by every process that opens
// the same path and held while the object lives. For short critical sections
// around files that several processes of one device rewrite whole.
#pragma once

#include <filesystem>

#include "core/env/files.h"
#include "core/error.h"

namespace brimlo::env {

class FileLock {
 public:
  // Waits for the exclusive lock on `path`, creating the file (mode 0600) when missing.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  // Closing the descriptor releases the lock.
  ~FileLock() = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace brimlo::env
