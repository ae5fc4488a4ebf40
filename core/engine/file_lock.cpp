#include "core/engine/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace brimlo::engine {

Result<env::UniqueFd> open_lock_file(const std::filesystem::path& path) {
  int fd = env::file_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::os(-fd).context("open " + path.string());
  return env::UniqueFd(fd);
}

Result<bool> try_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  int err = errno;
  if (err == EWOULDBLOCK) return false;
  return Error::os(err);
}

Status wait_lock(int fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX) != 0) {
    int err = errno;
    if (err != EINTR) return Error::os(err).context("lock " + path.string());
  }
  return {};
}

Result<env::UniqueFd> take_lock(const std::filesystem::path& path, const std::function<void()>& on_wait) {
  env::UniqueFd fd = BRIMLO_TRY(open_lock_file(path));
  if (BRIMLO_TRY(try_lock(fd.get()))) return fd;
  if (on_wait) on_wait();
  BRIMLO_TRY(wait_lock(fd.get(), path));
  return fd;
}

}  // namespace brimlo::engine
