// File-system calls whose failures matter for safety, behind one seam.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace brimlo::env {

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the close's errno, or 0.
  int reset();

 private:
  int fd_ = -1;
};

// The calls by which whole files are written and replaced. Each answers as the
// system call does, except that a failure is -errno (never -1 and errno).
// Tests derive from `OsFileCalls` and override the call that should fail.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;  // a descriptor
  virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
  // Makes the drive write its cache to stable storage (F_FULLFSYNC where there is one).
  virtual int full_sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
  // Status following symbolic links.
  virtual int stat(const char* path, struct stat* out) = 0;
};

class OsFileCalls : public FileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  int full_sync(int fd) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int stat(const char* path, struct stat* out) override;
};

// The calls in use: the operating system's unless a test put others in place.
FileCalls& file_calls();

// Puts `calls` in place for the life of this object (tests only).
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(FileCalls& calls);
  ~ScopedFileCalls();
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  FileCalls* previous_;
};

// Writes all of `bytes`, going on after partial writes and interrupted calls; a
// write that accepts nothing is a failure. 0 or the errno.
int write_all(int fd, std::span<const uint8_t> bytes);
// A full sync retried while interrupted. 0 or the errno.
int full_sync_retrying(int fd);

// `dir` joined with a dot, `name`, ".tmp-" and a fresh random 64-bit number in
// 16 lower-case hex digits.
std::filesystem::path temp_name(const std::filesystem::path& dir, std::string_view name);

// Writes `bytes` to a new temporary file beside `target` (a dot, the target's
// name, ".tmp-" and 16 hex digits; mode 0600) and syncs it to the device. A
// name that happens to exist is replaced by a fresh one. A target whose last
// component is not a plain UTF-8 name gives the name "object".
// Gives the temporary file's path; on failure nothing is left behind.
Result<std::filesystem::path> write_temp_beside(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Moves `from` to `to` only when nothing exists at `to`: false (and `from`
// removed) when something does. Uses renameat2(RENAME_NOREPLACE), else link();
// on a file system that supports neither it checks, then renames, which two
// racing writers can both win.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Syncs a directory so that a rename in it survives a crash; errors are ignored.
// An empty path (the working directory of a bare file name) is skipped.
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
