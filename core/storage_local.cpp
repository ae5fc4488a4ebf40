#include "core/storage_local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/env/files.h"
#include "core/storage_files.h"

namespace brimlo {
namespace {

bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

// Closes a descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::unique_ptr<LocalDirStorage>> LocalDirStorage::make(std::string name, std::filesystem::path root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("create {}", root.string()));
  return std::unique_ptr<LocalDirStorage>(new LocalDirStorage(std::move(name), std::move(root)));
}

Result<bool> LocalDirStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  BRIMLO_TRY(storage::validate_key(key));
  std::filesystem::path target = root_ / key;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return false;
  if (min_free_ && (key.starts_with("chunks/") || key.starts_with("packs/")))
    BRIMLO_TRY(freespace::check(freespace::Place::storage(name_), root_, *min_free_, bytes.size()));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("create {}", target.parent_path().string()));
  auto tmp = BRIMLO_TRY(env::write_temp_beside(target, bytes));
  // Create-only: of two writers racing for one key exactly one is told it won.
  bool written = BRIMLO_TRY(env::rename_no_replace(tmp, target));
  if (written) env::sync_dir(target.parent_path());
  return written;
}

Result<std::optional<Bytes>> LocalDirStorage::get_bounded(std::string_view key, uint64_t max) {
  BRIMLO_TRY(storage::validate_key(key));
  std::filesystem::path path = root_ / key;
  auto read_error = [&](int err) { return Error::os(err).context(fmt::format("read {}", path.string())); };
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (absent(errno)) return std::optional<Bytes>();
    return read_error(errno);
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return read_error(errno);
  auto size = static_cast<uint64_t>(st.st_size);
  if (size > max) return storage::too_large(key, size, max);
  Bytes out;
  out.reserve(static_cast<size_t>(size));
  if (auto r = storage::read_at(f.fd, 0, max == UINT64_MAX ? max : max + 1, out); !r.ok()) return read_error(r.error().os_error());
  if (out.size() > max) return storage::too_large(key, out.size(), max);
  return std::optional<Bytes>(std::move(out));
}

Result<bool> LocalDirStorage::exists(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  struct stat st {};
  if (::stat((root_ / key).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

Result<std::vector<std::string>> LocalDirStorage::list_after(std::string_view prefix, std::string_view after) {
  BRIMLO_TRY(storage::validate_prefix(prefix));
  // The key of a file is its path below the root, whatever slashes the prefix has.
  std::string base;
  for (const auto& part : std::filesystem::path(prefix)) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    base += base.empty() ? s : "/" + s;
  }
  std::filesystem::path dir = base.empty() ? root_ : root_ / base;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::vector<std::string>();
  std::vector<std::string> keys;
  if (S_ISDIR(st.st_mode)) {
    storage::walk_files(dir, base, [&](std::string key, const std::filesystem::path&) { keys.push_back(std::move(key)); });
  } else if (S_ISREG(st.st_mode) && !dir.filename().string().starts_with('.') && storage::valid_utf8(base)) {
    struct stat lst {};
    if (::lstat(dir.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)) keys.push_back(base);
  }
  std::erase_if(keys, [&](const std::string& k) { return std::string_view(k) <= after; });
  std::sort(keys.begin(), keys.end());
  return keys;
}

Status LocalDirStorage::remove(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  if (::unlink((root_ / key).c_str()) != 0 && !absent(errno)) return Error::os(errno);
  return {};
}

Result<std::optional<Bytes>> LocalDirStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  BRIMLO_TRY(storage::validate_key(key));
  std::filesystem::path path = root_ / key;
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (absent(errno)) return std::optional<Bytes>();
    return Error::os(errno).context(fmt::format("open {}", path.string()));
  }
  Bytes out;
  if (offset >= (uint64_t{1} << 63)) return std::optional<Bytes>(std::move(out));
  uint64_t want = std::min(len, storage::kMaxRange);
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset)
    out.reserve(static_cast<size_t>(std::min(want, static_cast<uint64_t>(st.st_size) - offset)));
  BRIMLO_TRY(storage::read_at(f.fd, offset, want, out));
  return std::optional<Bytes>(std::move(out));
}

}  // namespace brimlo
