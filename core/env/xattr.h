// Extended-attribute system calls, never following a symbolic link: a seam so
// that tests reach what a local disk cannot show (names of another platform,
// values beyond the disk's size limit, a volume that refuses the calls).
// Each call answers as the system call does: a byte count or 0, or -errno.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace brimlo::env {

class XattrCalls {
 public:
  virtual ~XattrCalls() = default;
  // The names, each followed by a zero byte; with size 0, the size needed.
  virtual ssize_t list(const char* path, char* buf, size_t size) = 0;
  // The value; with size 0, the size needed.
  virtual ssize_t get(const char* path, const char* name, void* buf, size_t size) = 0;
  // Creates or replaces.
  virtual int set(const char* path, const char* name, const void* value, size_t size) = 0;
  virtual int remove(const char* path, const char* name) = 0;
};

// The calls in use: the operating system's unless a test put others in place.
XattrCalls& xattr_calls();

// Puts `calls` in place for the life of this object (tests only).
class ScopedXattrCalls {
 public:
  explicit ScopedXattrCalls(XattrCalls& calls);
  ~ScopedXattrCalls();
  ScopedXattrCalls(const ScopedXattrCalls&) = delete;
  ScopedXattrCalls& operator=(const ScopedXattrCalls&) = delete;

 private:
  XattrCalls* previous_;
};

}  // namespace brimlo::env
