#include "core/logging/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/env/clock.h"
#include "core/logging/files.h"
#include "core/logging/redact.h"
#include "core/logging/setup.h"

namespace brimlo::logging {
namespace {

namespace fs = std::filesystem;

constexpr size_t kTailBytes = 4'194'304;

// Redacts line by line, each piece with its line feed.
std::string redact_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.append(redact::scrub(text.substr(pos, end - pos)).view());
    pos = end;
  }
  return out;
}

Status add_entry(files::TarWriter& tar, std::string_view name, std::string_view text, int64_t mtime) {
  return tar.add(name, redact_lines(text), mtime);
}

// The last 4 MiB of a file, or none when it cannot be read.
std::optional<std::string> tail_of(const fs::path& path) {
  int fd = env::file_calls().open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  env::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  off_t start = st.st_size > static_cast<off_t>(kTailBytes) ? st.st_size - static_cast<off_t>(kTailBytes) : 0;
  if (::lseek(fd, start, SEEK_SET) < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  while (out.size() < kTailBytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kTailBytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status write_bundle(const fs::path& home, std::span<const ExtraFile> extra, const files::ZstdWriter::Out& out) {
  flush();
  files::ZstdWriter z(out, files::kZstdLevel);
  BRIMLO_TRY(z.status());
  files::TarWriter tar(z);
  const int64_t now = env::unix_now();

  for (const files::LogFile& f : files::list(home / "logs")) {
    auto text = files::read_text(f.path);
    if (!text.ok()) continue;
    std::string name = files::lossy_utf8(f.path.filename().native());
    while (name.ends_with(".zst")) name.resize(name.size() - 4);
    int64_t mtime = f.modified == env::WallTime{} ? now : env::unix_secs(f.modified);
    BRIMLO_TRY(add_entry(tar, "brimlo-logs/" + name, *text, mtime));
  }
  for (const char* console : {"service.log", "restic-run.log"}) {
    if (auto tail = tail_of(home / console))
      BRIMLO_TRY(add_entry(tar, fmt::format("brimlo-logs/{}", console), files::lossy_utf8(*tail), now));
  }
  for (const ExtraFile& e : extra) {
    std::string_view bytes(reinterpret_cast<const char*>(e.contents.data()), e.contents.size());
    BRIMLO_TRY(add_entry(tar, "brimlo-logs/" + e.name, files::lossy_utf8(bytes), now));
  }
  BRIMLO_TRY(tar.finish());
  return z.finish();
}

}  // namespace

Result<std::vector<uint8_t>> bundle(const fs::path& home, std::span<const ExtraFile> extra) {
  std::vector<uint8_t> buf;
  BRIMLO_TRY(write_bundle(home, extra, [&](std::span<const uint8_t> b) -> Status {
    buf.insert(buf.end(), b.begin(), b.end());
    return {};
  }));
  return buf;
}

Result<env::UniqueFd> bundle(const fs::path& home, std::span<const ExtraFile> extra, env::UniqueFd file) {
  Status st = write_bundle(home, extra, [&](std::span<const uint8_t> b) -> Status {
    if (int err = env::write_all(file.get(), b)) return Error::os(err);
    return {};
  });
  if (!st.ok()) return std::move(st).error();  // `file` closes here
  return file;
}

}  // namespace brimlo::logging
