#include "core/env/disk_space.h"

#include <sys/statvfs.h>

#include <mutex>
#include <utility>

namespace brimlo::env {
namespace {

std::mutex g_mu;
DiskSpaceSource g_source;

std::optional<DiskSpace> measure(const std::filesystem::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
  return DiskSpace{static_cast<uint64_t>(st.f_bavail) * block, static_cast<uint64_t>(st.f_blocks) * block};
}

}  // namespace

std::optional<DiskSpace> disk_space(const std::filesystem::path& dir) {
  DiskSpaceSource source;
  {
    std::lock_guard lock(g_mu);
    source = g_source;
  }
  return source ? source(dir) : measure(dir);
}

ScopedDiskSpace::ScopedDiskSpace(DiskSpaceSource source) {
  std::lock_guard lock(g_mu);
  previous_ = std::exchange(g_source, std::move(source));
}

ScopedDiskSpace::~ScopedDiskSpace() {
  std::lock_guard lock(g_mu);
  g_source = std::move(previous_);
}

}  // namespace brimlo::env
