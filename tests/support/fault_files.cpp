#include "tests/support/fault_files.h"

#include <fcntl.h>

namespace brimlo::testing {

std::vector<std::string> FaultFiles::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int FaultFiles::open(const char* path, int flags, mode_t mode) {
  {
    std::lock_guard lock(mu_);
    opened_.emplace_back(path);
  }
  if (flags & O_CREAT) {
    if (exists_times > 0) {
      --exists_times;
      return -EEXIST;
    }
    if (int e = open_error.load()) return -e;
  } else if (int e = read_open_error.load()) {
    return -e;
  }
  return OsFileCalls::open(path, flags, mode);
}

ssize_t FaultFiles::write(int fd, const void* buf, size_t n) {
  if (int e = write_error.load()) return -e;
  return OsFileCalls::write(fd, buf, n);
}

int FaultFiles::full_sync(int fd) {
  if (int e = sync_error.load()) return -e;
  return OsFileCalls::full_sync(fd);
}

int FaultFiles::rename(const char* from, const char* to) {
  if (int e = rename_error.load()) return -e;
  return OsFileCalls::rename(from, to);
}

int FaultFiles::stat(const char* path, struct stat* out) {
  if (int e = stat_error.load()) return -e;
  return OsFileCalls::stat(path, out);
}

}  // namespace brimlo::testing
