#include "core/storage_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brimlo::storage {

Status read_at(int fd, uint64_t offset, uint64_t want, Bytes& out) {
  while (want > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(want, 1u << 20));
    size_t at = out.size();
    out.resize(at + chunk);
    ssize_t n = ::pread(fd, out.data() + at, chunk, static_cast<off_t>(offset));
    if (n < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
    offset += static_cast<uint64_t>(n);
    want -= static_cast<uint64_t>(n);
  }
  return {};
}

void walk_files(const std::filesystem::path& dir, const std::string& base,
                const std::function<void(std::string key, const std::filesystem::path& path)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::filesystem::path path = dir / e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    std::string key = base.empty() ? std::string(n) : base + "/" + std::string(n);
    if (type == DT_DIR) {
      walk_files(path, key, each);
    } else if (type == DT_REG && !n.starts_with('.') && storage::valid_utf8(key)) {
      each(std::move(key), path);
    }
  }
  ::closedir(d);
}

}  // namespace brimlo::storage
