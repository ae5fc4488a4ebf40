// The pool's calls that touch disks directly: space, read-back, mount scanning
// and device syncs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "core/env/disk_space.h"
#include "core/env/files.h"
#include "core/env/mounts.h"
#include "core/pool_files.h"

namespace brimlo::pool {
namespace {

std::mutex g_mu;
std::map<std::filesystem::path, uint64_t> g_limits;
std::optional<std::vector<std::pair<std::filesystem::path, int>>> g_roots;

// Bytes of the regular files below a directory (links not followed).
uint64_t bytes_under(const std::filesystem::path& dir) {
  uint64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::filesystem::path p = dir / e->d_name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) total += bytes_under(p);
    else if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(d);
  return total;
}

// The subdirectories of a directory, in the order the system lists them.
std::vector<std::filesystem::path> subdirs(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::filesystem::path p = dir / e->d_name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> disk_space(const std::filesystem::path& dir) {
  std::optional<uint64_t> limit;
  {
    std::lock_guard lock(g_mu);
    if (auto it = g_limits.find(dir.lexically_normal()); it != g_limits.end()) limit = it->second;
  }
  if (limit) {
    uint64_t used = bytes_under(dir / "brimlo" / "packs") + bytes_under(dir / "brimlo" / "chunks");
    return std::pair<uint64_t, uint64_t>{used >= *limit ? 0 : *limit - used, *limit};
  }
  if (dir.native().find('\0') != std::string::npos) return std::nullopt;
  auto space = env::disk_space(dir);
  if (!space) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{space->free, space->total};
}

void set_size_limit(const std::filesystem::path& dir, std::optional<uint64_t> limit) {
  std::lock_guard lock(g_mu);
  if (limit) g_limits[dir.lexically_normal()] = *limit;
  else g_limits.erase(dir.lexically_normal());
}

Result<crypto::Hash32> read_back_hash(const std::filesystem::path& path) {
  env::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::os(errno);
  crypto::Hasher h;
  std::array<uint8_t, 8192> buf{};
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) break;
    h.update(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  }
  return h.finalize();
}

std::vector<std::pair<std::filesystem::path, DiskMarker>> scan_mounts(
    const std::vector<std::pair<std::filesystem::path, int>>& roots) {
  std::vector<std::pair<std::filesystem::path, DiskMarker>> out;
  std::set<std::filesystem::path> seen;
  for (const auto& [root, depth] : roots) {
    std::vector<std::filesystem::path> level{root};
    for (int i = 0; i < depth; ++i) {
      std::vector<std::filesystem::path> next;
      for (const auto& dir : level)
        for (auto& sub : subdirs(dir)) next.push_back(std::move(sub));
      level = std::move(next);
    }
    for (auto& candidate : level) {
      auto marker = DiskMarker::read(candidate);
      if (!marker) continue;
      // Compared component by component: "/Volumes/X" and "/Volumes//X/" are one.
      if (!seen.insert(candidate.lexically_normal()).second) continue;
      out.emplace_back(std::move(candidate), std::move(*marker));
    }
  }
  return out;
}

std::vector<std::pair<std::filesystem::path, int>> volume_roots() {
  {
    std::lock_guard lock(g_mu);
    if (g_roots) return *g_roots;
  }
  std::vector<std::pair<std::filesystem::path, int>> out;
  for (const auto& m : env::mounts())
    if (m.mount_point != "/") out.emplace_back(m.mount_point, 0);
  out.emplace_back("/media", 1);
  out.emplace_back("/media", 2);
  out.emplace_back("/mnt", 1);
  return out;
}

ScopedVolumeRoots::ScopedVolumeRoots(std::vector<std::pair<std::filesystem::path, int>> roots) {
  std::lock_guard lock(g_mu);
  previous_ = std::exchange(g_roots, std::move(roots));
}

ScopedVolumeRoots::~ScopedVolumeRoots() {
  std::lock_guard lock(g_mu);
  g_roots = std::move(previous_);
}

void ScopedVolumeRoots::set(std::vector<std::pair<std::filesystem::path, int>> roots) {
  std::lock_guard lock(g_mu);
  g_roots = std::move(roots);
}

void full_sync_dir(const std::filesystem::path& dir) {
  env::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)env::full_sync_retrying(fd.get());
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string_view key_name(std::string_view key) {
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

}  // namespace brimlo::pool
