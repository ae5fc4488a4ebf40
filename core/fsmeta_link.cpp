// Symbolic links in folders: created through a temporary link and a rename,
// noted where the system refuses links, read, hashed, and refused where a path
// would pass through them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/crypto.h"
#include "core/env/random.h"
#include "core/fsmeta.h"
#include "core/hex.h"
#include "core/names.h"

namespace brimlo::fsmeta {
namespace {

constexpr std::string_view kNoteSuffix = ".brimlo-link";
constexpr std::string_view kLinkHashPrefix{"brimlo-symlink\0", 15};
constexpr std::string_view kNoteHint =
    "this system did not allow Brimlo to create the link (on Windows: Developer Mode or the privilege to create "
    "symbolic links)";

// The temporary link's name carries only the process id: one creation at a time per process.
std::mutex temp_link_mutex;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A target that is not UTF-8 is shown with U+FFFD for each stray byte: the note is for people.
std::string readable(std::string_view text) {
  std::string out;
  names::for_each_char(text, [&](char32_t c, size_t i, size_t len) {
    if (len == 1 && c >= 0x80)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(i, len));
  });
  return out;
}

// Writes the file `name` in the directory `dirfd` whole: a temporary file beside
// it, synced, renamed over it, and the directory synced.
Status write_whole_at(int dirfd, const std::string& name, std::string_view bytes) {
  std::string tmp = fmt::format(".{}.tmp-{:x}", name, env::random_u64());
  Fd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Error::os(errno).context(fmt::format("create temporary file {}", tmp));
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::unlinkat(dirfd, tmp.c_str(), 0);
      return Error::os(err).context(fmt::format("write {}", tmp));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return Error::os(err).context(fmt::format("rename into {}", name));
  }
  ::fsync(dirfd);
  return {};
}

// Adds the write bits to a read-only regular file; failures ignored.
void make_replaceable_at(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222)) return;
  (void)::fchmodat(dirfd, name, (st.st_mode & 07777) | 0222, 0);
}

}  // namespace

void make_replaceable(const std::filesystem::path& path) { make_replaceable_at(AT_FDCWD, path.c_str()); }

std::filesystem::path note_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += kNoteSuffix;
  return out;
}

Result<bool> write_link(const std::filesystem::path& path, std::string_view target) {
  std::string name = path.filename().string();
  if (path.empty() || name.empty() || name == "." || name == "..")
    return Error::fmt("{} has no parent", names::display_path(path));
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::os(ec.value());

  std::lock_guard lock(temp_link_mutex);
  // Every step below works relative to the parent directory opened once, so a
  // link swapped into the path meanwhile cannot redirect the link or the rename.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error::os(errno);
  std::string tmp = fmt::format(".brimlo-link-{}", ::getpid());
  (void)::unlinkat(dir.get(), tmp.c_str(), 0);

  std::string target_c(target);
  bool made = target.find('\0') == std::string_view::npos && ::symlinkat(target_c.c_str(), dir.get(), tmp.c_str()) == 0;
  if (!made) {
    json::Value note = json::Value::object();
    note["hint"] = kNoteHint;
    note["target"] = readable(target);
    note["brimlo"] = "symbolic link";
    BRIMLO_TRY(write_whole_at(dir.get(), name + std::string(kNoteSuffix), json::pretty(note)));
    return true;
  }

  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    (void)::unlinkat(dir.get(), tmp.c_str(), 0);
    return Error::fmt("{} is a directory; a link does not replace it", names::display_path(path));
  }
  make_replaceable_at(dir.get(), name.c_str());
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
    int err = errno;
    (void)::unlinkat(dir.get(), tmp.c_str(), 0);
    return Error::os(err);
  }
  (void)::unlinkat(dir.get(), (name + std::string(kNoteSuffix)).c_str(), 0);
  return false;
}

std::optional<std::string> read_link(const std::filesystem::path& path) {
  char buf[kMaxLinkTarget + 1];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) > kMaxLinkTarget) return std::nullopt;
  std::string target(buf, static_cast<size_t>(n));
  if (!names::is_utf8(target)) return std::nullopt;
  return target;
}

std::string link_hash(const std::array<uint8_t, 32>& key, std::string_view target) {
  crypto::KeyedHasher h(key);
  h.update({reinterpret_cast<const uint8_t*>(kLinkHashPrefix.data()), kLinkHashPrefix.size()});
  h.update({reinterpret_cast<const uint8_t*>(target.data()), target.size()});
  return hex::encode(h.finalize());
}

Status check_no_link_above(const std::filesystem::path& root, std::string_view rel) {
  std::vector<std::string_view> pieces = names::components(rel);
  if (pieces.size() == 1) return {};
  std::string built = root.native();
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].starts_with('/')) {
      built = std::string(pieces[i]);
    } else {
      if (!built.empty() && built.back() != '/') built.push_back('/');
      built.append(pieces[i]);
    }
    struct stat st {};
    if (::lstat(built.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Error::fmt("{} is a symbolic link; Brimlo does not go through links", names::display(built));
  }
  return {};
}

Status check_no_link(const std::filesystem::path& root, std::string_view rel) {
  BRIMLO_TRY(check_no_link_above(root, rel));
  struct stat st {};
  if (::lstat(names::join(root, rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Error::fmt("{} is a symbolic link; Brimlo does not follow links", names::display(rel));
  return {};
}

}  // namespace brimlo::fsmeta
