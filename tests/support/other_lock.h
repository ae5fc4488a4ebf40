// A lock on a file held by another process: `flock(1)` takes it and keeps it
// until `release` (or the end of the object) closes its input.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace brimlo::testing {

class OtherProcessLock {
 public:
  // Returns once the other process holds the lock.
  explicit OtherProcessLock(const std::filesystem::path& file);
  ~OtherProcessLock() { release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  void release();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace brimlo::testing
