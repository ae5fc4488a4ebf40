#include "core/env/xattr.h"

#include <cerrno>

#include <sys/xattr.h>

namespace brimlo::env {
namespace {

class RealXattrCalls final : public XattrCalls {
 public:
#if defined(__APPLE__)
  ssize_t list(const char* path, char* buf, size_t size) override {
    ssize_t n = ::listxattr(path, size ? buf : nullptr, size, XATTR_NOFOLLOW);
    return n < 0 ? -errno : n;
  }
  ssize_t get(const char* path, const char* name, void* buf, size_t size) override {
    ssize_t n = ::getxattr(path, name, size ? buf : nullptr, size, 0, XATTR_NOFOLLOW);
    return n < 0 ? -errno : n;
  }
  int set(const char* path, const char* name, const void* value, size_t size) override {
    return ::setxattr(path, name, value, size, 0, XATTR_NOFOLLOW) == 0 ? 0 : -errno;
  }
  int remove(const char* path, const char* name) override {
    return ::removexattr(path, name, XATTR_NOFOLLOW) == 0 ? 0 : -errno;
  }
#else
  ssize_t list(const char* path, char* buf, size_t size) override {
    ssize_t n = ::llistxattr(path, size ? buf : nullptr, size);
    return n < 0 ? -errno : n;
  }
  ssize_t get(const char* path, const char* name, void* buf, size_t size) override {
    ssize_t n = ::lgetxattr(path, name, size ? buf : nullptr, size);
    return n < 0 ? -errno : n;
  }
  int set(const char* path, const char* name, const void* value, size_t size) override {
    return ::lsetxattr(path, name, value, size, 0) == 0 ? 0 : -errno;
  }
  int remove(const char* path, const char* name) override {
    return ::lremovexattr(path, name) == 0 ? 0 : -errno;
  }
#endif
};

RealXattrCalls real_calls;
XattrCalls* current = &real_calls;

}  // namespace

XattrCalls& xattr_calls() { return *current; }

ScopedXattrCalls::ScopedXattrCalls(XattrCalls& calls) : previous_(current) { current = &calls; }
ScopedXattrCalls::~ScopedXattrCalls() { current = previous_; }

}  // namespace brimlo::env
