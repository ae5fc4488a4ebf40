#include "core/env/naming_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimlo::env {
namespace {

void fill(const struct stat& st, EntryStatus& out) {
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.is_dir = S_ISDIR(st.st_mode);
}

class RealNamingFs final : public NamingFs {
 public:
  int lstat(const std::filesystem::path& p, EntryStatus& out) override {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno;
    fill(st, out);
    return 0;
  }
  int stat(const std::filesystem::path& p, EntryStatus& out) override {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return errno;
    fill(st, out);
    return 0;
  }
  int list(const std::filesystem::path& dir, std::vector<std::string>& names) override {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return 0;
  }
  int write_empty(const std::filesystem::path& p) override {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  int create_new(const std::filesystem::path& p, mode_t mode) override {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  int create_dirs(const std::filesystem::path& dir, mode_t mode) override {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), mode) == 0) return 0;
    int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (err != ENOENT) return err;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir) return err;
    if (int e = create_dirs(parent, mode)) return e;
    if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) return 0;
    return errno;
  }
  int remove(const std::filesystem::path& p) override { return ::unlink(p.c_str()) == 0 ? 0 : errno; }
};

}  // namespace

NamingFs& real_naming_fs() {
  static RealNamingFs fs;
  return fs;
}

}  // namespace brimlo::env
