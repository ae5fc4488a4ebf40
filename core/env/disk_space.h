// Free and total bytes of the file system holding a directory (statvfs), with a
// process-wide replacement so that tests can make any disk full or empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace brimlo::env {

struct DiskSpace {
  uint64_t free = 0;   // available blocks times the block size
  uint64_t total = 0;  // total blocks times the block size
};

using DiskSpaceSource = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// None when the file system cannot be measured; callers never take that as zero.
std::optional<DiskSpace> disk_space(const std::filesystem::path& dir);

// Replaces the measuring for as long as the object lives (tests only).
class ScopedDiskSpace {
 public:
  explicit ScopedDiskSpace(DiskSpaceSource source);
  ~ScopedDiskSpace();
  ScopedDiskSpace(const ScopedDiskSpace&) = delete;
  ScopedDiskSpace& operator=(const ScopedDiskSpace&) = delete;

 private:
  DiskSpaceSource previous_;
};

}  // namespace brimlo::env
