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
#include "core/names.h"

namespace brimlo::env {
namespace {

std::atomic<NoReplaceMode> g_mode{NoReplaceMode::Rename2};

OsFileCalls g_os_calls;
std::atomic<FileCalls*> g_calls{&g_os_calls};

int answer(int r) { return r < 0 ? -errno : r; }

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

int UniqueFd::reset() {
  if (fd_ < 0) return 0;
  int r = file_calls().close(fd_);
  fd_ = -1;
  return r < 0 ? -r : 0;
}

int OsFileCalls::open(const char* path, int flags, mode_t mode) { return answer(::open(path, flags | O_CLOEXEC, mode)); }
ssize_t OsFileCalls::write(int fd, const void* buf, size_t n) {
  ssize_t r = ::write(fd, buf, n);
  return r < 0 ? -errno : r;
}
int OsFileCalls::full_sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return answer(::fsync(fd));
}
int OsFileCalls::close(int fd) { return answer(::close(fd)); }
int OsFileCalls::rename(const char* from, const char* to) { return answer(::rename(from, to)); }
int OsFileCalls::unlink(const char* path) { return answer(::unlink(path)); }
int OsFileCalls::stat(const char* path, struct stat* out) { return answer(::stat(path, out)); }

FileCalls& file_calls() { return *g_calls.load(std::memory_order_acquire); }
ScopedFileCalls::ScopedFileCalls(FileCalls& calls) : previous_(g_calls.exchange(&calls)) {}
ScopedFileCalls::~ScopedFileCalls() { g_calls.store(previous_); }

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = file_calls().open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return Error::os(-fd);
  UniqueFd file(fd);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

int write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = file_calls().write(fd, bytes.data() + done, bytes.size() - done);
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return EIO;  // the device took nothing: going on would loop for ever
    done += static_cast<size_t>(n);
  }
  return 0;
}

int full_sync_retrying(int fd) {
  int r;
  do {
    r = file_calls().full_sync(fd);
  } while (r == -EINTR);
  return -r;
}

std::filesystem::path temp_name(const std::filesystem::path& dir, std::string_view name) {
  return dir / fmt::format(".{}.tmp-{:016x}", name, random_u64());
}

Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::filesystem::path name = target.filename();
  std::string base = name.empty() || name == "." || name == ".." || !names::is_utf8(name.native())
                         ? std::string("object")
                         : name.string();
  FileCalls& calls = file_calls();
  std::filesystem::path tmp;
  UniqueFd fd;
  for (;;) {
    tmp = temp_name(target.parent_path(), base);
    int r = calls.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (r == -EEXIST) continue;
    if (r < 0) return Error::os(-r).context(fmt::format("create temporary file {}", names::display_path(tmp)));
    fd = UniqueFd(r);
    break;
  }
  int err = write_all(fd.get(), bytes);
  if (err == 0) err = full_sync_retrying(fd.get());
  int close_err = fd.reset();
  if (err == 0) err = close_err;
  if (err != 0) {
    calls.unlink(tmp.c_str());
    return Error::os(err).context(fmt::format("write {}", names::display_path(tmp)));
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
  if (dir.empty()) return;
  FileCalls& calls = file_calls();
  int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  (void)full_sync_retrying(fd);
  calls.close(fd);
}

ScopedNoReplaceMode::ScopedNoReplaceMode(NoReplaceMode mode) : previous_(g_mode.exchange(mode)) {}
ScopedNoReplaceMode::~ScopedNoReplaceMode() { g_mode.store(previous_); }

}  // namespace brimlo::env
