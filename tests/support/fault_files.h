// File calls that fail on demand, in place of the system's while the object
// lives: a refused rename, a failing sync, a name that already exists.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/env/files.h"

namespace brimlo::testing {

class FaultFiles final : public env::OsFileCalls {
 public:
  FaultFiles() : scope_(*this) {}

  // errno values to fail with; 0 lets the call through.
  std::atomic<int> open_error{0};  // creating opens only (O_CREAT)
  std::atomic<int> read_open_error{0};  // opens without O_CREAT
  std::atomic<int> exists_times{0};  // the next creating opens that answer EEXIST
  std::atomic<int> write_error{0};
  std::atomic<int> sync_error{0};
  std::atomic<int> rename_error{0};
  std::atomic<int> stat_error{0};

  // The paths of every open, in order.
  std::vector<std::string> opened() const;

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  int full_sync(int fd) override;
  int rename(const char* from, const char* to) override;
  int stat(const char* path, struct stat* out) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  env::ScopedFileCalls scope_;
};

}  // namespace brimlo::testing
