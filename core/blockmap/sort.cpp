#include "core/blockmap/sort.h"

#include <unistd.h>

#include <cerrno>

namespace brimlo::blockmap {

RunFiles::~RunFiles() {
  for (const auto& p : paths_) env::file_calls().unlink(p.c_str());
}

Status write_run(const std::filesystem::path& path, const uint8_t* data, size_t count, size_t n) {
  const int fd = env::file_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error::os(-fd).context(fmt::format("create {}", path.string()));
  env::UniqueFd file(fd);
  // The records go out in pieces no larger than the write buffer.
  const size_t per = std::max<size_t>(kSortIoBuffer / n, 1) * n;
  const size_t total = count * n;
  int err = 0;
  for (size_t at = 0; at < total && err == 0; at += per)
    err = env::write_all(file.get(), std::span(data + at, std::min(per, total - at)));
  const int close_err = file.reset();
  if (err == 0) err = close_err;
  if (err != 0) {
    // A run that was never completed is nobody's to delete later.
    env::file_calls().unlink(path.c_str());
    return Error::os(err);
  }
  return {};
}

Result<env::UniqueFd> open_run(const std::filesystem::path& path) {
  const int fd = env::file_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return Error::os(-fd).context(fmt::format("open {}", path.string()));
  return env::UniqueFd(fd);
}

Status fill_buffer(int fd, uint64_t& at, std::span<uint8_t> buf, size_t& len, bool& eof) {
  len = 0;
  while (len < buf.size()) {
    const ssize_t n = ::pread(fd, buf.data() + len, buf.size() - len, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) {
      eof = true;
      break;
    }
    len += static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace brimlo::blockmap
