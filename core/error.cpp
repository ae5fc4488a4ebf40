#include "core/error.h"

#include <cstring>

namespace brimlo {

Error Error::os(int err, std::string_view what) {
  std::string text = std::strerror(err);
  if (!what.empty()) text = fmt::format("{}: {}", what, text);
  return Error(std::move(text), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, err);
}

std::string Error::full() const {
  std::string out;
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (i) out += ": ";
    out += frames_[i].message;
  }
  return out;
}

bool Error::has(ErrorKind kind) const {
  for (const auto& f : frames_)
    if (f.kind == kind) return true;
  return false;
}

int Error::os_error() const {
  for (const auto& f : frames_)
    if (f.os_error != 0) return f.os_error;
  return 0;
}

}  // namespace brimlo
