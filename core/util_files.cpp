// Atomic files, temporary names, file modes and private directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/env/random.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/names.h"
#include "core/util.h"

namespace brimlo::util {
namespace {

namespace fs = std::filesystem;

// Creates `dir` and its missing ancestors with mode 0777 (before the creation
// mask); 0 or the errno.
int create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return 0;
  // A racing creator is fine; anything that is not a directory is not.
  if (fs::is_directory(dir)) return 0;
  return ec.value();
}

}  // namespace

Status write_atomic(const fs::path& path, std::span<const uint8_t> bytes) {
  // A trailing separator names the same file ("a/b/" is "a/b").
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path target = text;
  if (target.empty() || target == target.root_path())
    return Error::fmt("path has no parent: {}", names::display_path(path));
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (int err = create_dirs(parent)) return Error::os(err);
  }
  fs::path tmp = BRIMLO_TRY(env::write_temp_beside(target, bytes));
  env::FileCalls& calls = env::file_calls();
  if (int r = calls.rename(tmp.c_str(), target.c_str()); r < 0) {
    calls.unlink(tmp.c_str());
    return Error::os(-r).context(fmt::format("rename into {}", names::display_path(target)));
  }
  env::sync_dir(parent);
  return {};
}

Status write_atomic(const fs::path& path, std::string_view text) {
  return write_atomic(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

fs::path temp_name(const fs::path& dir, std::string_view name) { return env::temp_name(dir, name); }

std::string random_suffix() {
  uint8_t b[8];
  env::fill_random(b);
  return hex::encode(b);
}

Result<TempFile> temp_beside(const fs::path& target, std::string_view tag) {
  fs::path dir = target.has_filename() ? target.parent_path() : target;
  int err = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = dir / fmt::format(".brimlo-{}-{}-{}", tag, ::getpid(), random_suffix());
    int fd = env::file_calls().open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) return TempFile{std::move(p), env::UniqueFd(fd)};
    err = -fd;
    if (err != EEXIST) break;
  }
  return Error::os(err);
}

uint32_t probe_file_mode(const fs::path& dir) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path p = dir / fmt::format(".brimlo-umask-{}", random_suffix());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    struct stat st {};
    uint32_t mode = ::fstat(fd, &st) == 0 ? (st.st_mode & 0777) : 0644;
    ::close(fd);
    ::unlink(p.c_str());
    return mode;
  }
  return 0644;
}

uint32_t default_file_mode() {
  static std::once_flag once;
  static uint32_t mode = 0644;
  std::call_once(once, [] {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    mode = ec ? 0644 : probe_file_mode(dir);
  });
  return mode;
}

void set_final_mode(int fd, std::optional<uint32_t> mode) {
  (void)::fchmod(fd, static_cast<mode_t>(mode ? (*mode & 0777) : default_file_mode()));
}

RemoveOnDrop::~RemoveOnDrop() {
  if (path_) ::unlink(path_->c_str());
}

Status private_dir(const fs::path& path) {
  struct stat st {};
  if (int r = env::file_calls().stat(path.c_str(), &st); r == 0) {
    if (!S_ISDIR(st.st_mode)) return Error::fmt("{} is not a directory", names::display_path(path));
    if ((st.st_mode & 077) == 0) return {};
    if (::chmod(path.c_str(), 0700) != 0) return Error::os(errno).context(fmt::format("restrict {}", names::display_path(path)));
    log::warn("brimlo::util", "{} was reachable by other users (mode {:o}); set to 0700", names::display_path(path),
              st.st_mode & 0777);
    return {};
  } else if (r != -ENOENT) {
    return Error::os(-r).context(fmt::format("stat {}", names::display_path(path)));
  }
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (int err = create_dirs(parent)) return Error::os(err).context(fmt::format("create {}", names::display_path(parent)));
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    int err = errno;
    if (err == EEXIST) return private_dir(path);
    return Error::os(err).context(fmt::format("create {}", names::display_path(path)));
  }
  return {};
}

Status private_home(const fs::path& home) {
  BRIMLO_TRY(private_dir(home));
  BRIMLO_TRY(private_dir(home / "state"));
  for (const char* sub : {"trash", "exports"}) {
    struct stat st {};
    fs::path p = home / sub;
    if (env::file_calls().stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) BRIMLO_TRY(private_dir(p));
  }
  return {};
}

}  // namespace brimlo::util
