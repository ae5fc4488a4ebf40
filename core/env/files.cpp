#include "core/env/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif
#include <cstdio>

#include <atomic>
#include <cerrno>

#include "core/env/random.h"

namespace brimlo::env {
namespace {

std::atomic<NoReplaceMode> g_mode{NoReplaceMode::Rename2};

int full_sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

Status write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

int rename2(const char* from, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#elif defined(__APPLE__)
  return ::renamex_np(from, to, RENAME_EXCL);
#else
  errno = ENOSYS;
  return -1;
#endif
}

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

}  // namespace

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::filesystem::path tmp =
      target.parent_path() / fmt::format(".{}.tmp-{:016x}", target.filename().string(), random_u64());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::os(errno).context(fmt::format("create temporary file {}", tmp.string()));
  Status st = write_all(fd, bytes);
  if (st.ok() && full_sync(fd) != 0) st = Error::os(errno);
  if (::close(fd) != 0 && st.ok()) st = Error::os(errno);
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return std::move(st).error().context(fmt::format("write {}", tmp.string()));
  }
  return tmp;
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto fail = [&](int err) {
    ::unlink(from.c_str());
    return Error::os(err).context(fmt::format("rename into {}", to.string()));
  };
  NoReplaceMode mode = g_mode.load();
  if (mode == NoReplaceMode::Rename2) {
    if (rename2(from.c_str(), to.c_str()) == 0) return true;
    int err = errno;
    if (err == EEXIST) {
      ::unlink(from.c_str());
      return false;
    }
    if (!unsupported(err)) return fail(err);
    mode = NoReplaceMode::Link;
  }
  if (mode == NoReplaceMode::Link) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    int err = errno;
    if (err == EEXIST) {
      ::unlink(from.c_str());
      return false;
    }
    if (!unsupported(err) && err != EMLINK) return fail(err);
  }
  struct stat st {};
  if (::stat(to.c_str(), &st) == 0) {
    ::unlink(from.c_str());
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
  return true;
}

void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)full_sync(fd);
  ::close(fd);
}

ScopedNoReplaceMode::ScopedNoReplaceMode(NoReplaceMode mode) : previous_(g_mode.exchange(mode)) {}
ScopedNoReplaceMode::~ScopedNoReplaceMode() { g_mode.store(previous_); }

}  // namespace brimlo::env
