#include "core/io/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brimlo::io {

Result<size_t> SpanReader::read(std::span<uint8_t> out) {
  size_t n = std::min(out.size(), data_.size());
  if (n) std::memcpy(out.data(), data_.data(), n);
  data_ = data_.subspan(n);
  return n;
}

FdReader::~FdReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FdReader> FdReader::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::os(errno, fmt::format("open {}", path));
  return FdReader(fd);
}

Result<size_t> FdReader::read(std::span<uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::os(errno, "read");
  }
}

}  // namespace brimlo::io
