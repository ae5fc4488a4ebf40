#include "core/env/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "core/names.h"

namespace brimlo::env {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  const int fd = file_calls().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::os(-fd).context(fmt::format("open {}", names::display_path(path)));
  UniqueFd owned(fd);
  while (::flock(owned.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Error::os(errno).context(fmt::format("lock {}", names::display_path(path)));
  }
  return FileLock(std::move(owned));
}

}  // namespace brimlo::env
