#include "core/logging/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "core/names.h"

namespace brimlo::logging::files {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadPiece = 8'192;
constexpr size_t kOutBuffer = 32'768;
constexpr size_t kMaxExpectedSize = 33'554'432;

bool same_file(const struct stat& st, uint64_t dev, uint64_t ino) {
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

void remove_quietly(const fs::path& p) { env::file_calls().unlink(p.c_str()); }
bool rename_quietly(const fs::path& from, const fs::path& to) {
  return env::file_calls().rename(from.c_str(), to.c_str()) == 0;
}
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

Result<std::string> zstd_decompress(std::string_view in) {
  std::string out;
  unsigned long long expected = ZSTD_getFrameContentSize(in.data(), in.size());
  if (expected != ZSTD_CONTENTSIZE_UNKNOWN && expected != ZSTD_CONTENTSIZE_ERROR)
    out.reserve(static_cast<size_t>(std::min<unsigned long long>(expected, kMaxExpectedSize)));
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Error("zstd: out of memory");
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::vector<char> buf(ZSTD_DStreamOutSize());
  size_t last = 0;
  while (src.pos < src.size) {
    ZSTD_outBuffer dst{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(ctx.get(), &dst, &src);
    if (ZSTD_isError(last)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(last)), ErrorKind::InvalidData);
    out.append(buf.data(), dst.pos);
  }
  // The decoder may still hold output of the last frame; no progress means the input was cut short.
  while (last != 0) {
    ZSTD_outBuffer dst{buf.data(), buf.size(), 0};
    last = ZSTD_decompressStream(ctx.get(), &dst, &src);
    if (ZSTD_isError(last)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(last)), ErrorKind::InvalidData);
    out.append(buf.data(), dst.pos);
    if (dst.pos == 0) break;
  }
  if (last != 0) return Error("zstd: the compressed data ends early", ErrorKind::InvalidData);
  return out;
}

// Compresses `from` into `to` as one zstd frame and syncs it; any failure is an error.
Status compress_file(const fs::path& from, const fs::path& to) {
  int in = env::file_calls().open(from.c_str(), O_RDONLY, 0);
  if (in < 0) return Error::os(-in);
  env::UniqueFd src(in);
  env::UniqueFd dst = BRIMLO_TRY(open_append(to));
  if (::ftruncate(dst.get(), 0) != 0) return Error::os(errno);
  ZstdWriter z(
      [&](std::span<const uint8_t> b) -> Status {
        if (int err = env::write_all(dst.get(), b)) return Error::os(err);
        return {};
      },
      kZstdLevel);
  uint8_t buf[kReadPiece];
  for (;;) {
    ssize_t n = ::read(src.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) break;
    BRIMLO_TRY(z.write(std::span<const uint8_t>(buf, static_cast<size_t>(n))));
  }
  BRIMLO_TRY(z.finish());
  if (int err = env::full_sync_retrying(dst.get())) return Error::os(err);
  return {};
}

}  // namespace

// ---- Sink ------------------------------------------------------------------

Sink::Sink(fs::path dir, std::string name, Rotation rotation)
    : dir_(std::move(dir)), name_(std::move(name)), rotation_(rotation) {
  buf_.reserve(kFlushAt);
}

fs::path Sink::current_path() const { return dir_ / fmt::format("brimlo-{}.log", name_); }

void Sink::open() {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_, ec)) return;
  (void)::chmod(dir_.c_str(), 0700);
  auto file = open_append(current_path());
  if (!file.ok()) return;
  struct stat st {};
  if (::fstat(file->get(), &st) == 0) {
    dev_ = static_cast<uint64_t>(st.st_dev);
    ino_ = static_cast<uint64_t>(st.st_ino);
  } else {
    dev_ = ino_ = 0;
  }
  file_ = std::move(*file);
}

void Sink::accept(std::string_view line, log::Level level, bool flush_now) {
  if (!file_.valid() && buf_.size() + line.size() > kMaxHeld) return;
  buf_.append(line);
  if (level == log::Level::Error || level == log::Level::Warn || buf_.size() >= kFlushAt || flush_now) flush();
}

void Sink::flush() {
  if (buf_.empty()) return;
  struct stat st {};
  fs::path current = current_path();
  if (!file_.valid() || env::file_calls().stat(current.c_str(), &st) != 0 || !same_file(st, dev_, ino_)) {
    file_.reset();
    open();
    if (!file_.valid()) return;
  }
  if (::fstat(file_.get(), &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + buf_.size() > rotation_.max_bytes)
    rotate();
  if (file_.valid() && env::write_all(file_.get(), std::span<const uint8_t>(
                                                      reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size())) == 0) {
    buf_.clear();
    return;
  }
  file_.reset();
  if (buf_.size() > kMaxHeld) buf_.clear();
}

void Sink::rotate() {
  fs::path rotating = dir_ / fmt::format("brimlo-{}.rotating-{}.log", name_, ::getpid());
  if (!rename_quietly(current_path(), rotating)) return;
  file_.reset();
  open();
  const uint64_t keep = rotation_.keep;
  remove_quietly(rotated_path(dir_, name_, keep, true));
  remove_quietly(rotated_path(dir_, name_, keep, false));
  for (uint64_t i = keep; i >= 2; --i) {
    for (bool compressed : {true, false}) {
      fs::path older = rotated_path(dir_, name_, i - 1, compressed);
      if (present(older)) rename_quietly(older, rotated_path(dir_, name_, i, compressed));
    }
  }
  if (keep == 0) {
    remove_quietly(rotating);
  } else if (rotation_.compress) {
    fs::path done = rotated_path(dir_, name_, 1, true);
    fs::path tmp = done;
    tmp += ".tmp";  // "….log.zst.tmp"
    if (compress_file(rotating, tmp).ok() && rename_quietly(tmp, done)) remove_quietly(rotating);
    else rename_quietly(rotating, rotated_path(dir_, name_, 1, false));
  } else {
    rename_quietly(rotating, rotated_path(dir_, name_, 1, false));
  }
  enforce_cap(dir_, rotation_.cap_bytes);
}

// ---- Files of the log directory ---------------------------------------------

Status ensure_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::os(ec.value());
  (void)::chmod(dir.c_str(), 0700);
  return {};
}

Result<env::UniqueFd> open_append(const fs::path& path) {
  int fd = env::file_calls().open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return Error::os(-fd);
  env::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  return file;
}

fs::path rotated_path(const fs::path& dir, std::string_view name, uint64_t generation, bool compressed) {
  return dir / fmt::format("brimlo-{}.{}.{}", name, generation, compressed ? "log.zst" : "log");
}

std::vector<LogFile> list(const fs::path& dir) {
  std::vector<LogFile> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = lossy_utf8(e->d_name);
    if (!name.starts_with("brimlo-") || !(name.ends_with(".log") || name.ends_with(".log.zst"))) continue;
    fs::path p = dir / e->d_name;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string_view stem = name;
    while (stem.ends_with(".zst")) stem.remove_suffix(4);
    while (stem.ends_with(".log")) stem.remove_suffix(4);
#if defined(__APPLE__)
    auto mtime = std::chrono::seconds(st.st_mtimespec.tv_sec) + std::chrono::nanoseconds(st.st_mtimespec.tv_nsec);
#else
    auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
#endif
    out.push_back(LogFile{std::move(p), env::WallTime(std::chrono::duration_cast<env::WallTime::duration>(mtime)),
                          static_cast<uint64_t>(st.st_size), stem.find('.') == std::string_view::npos});
  }
  ::closedir(d);
  std::stable_sort(out.begin(), out.end(), [](const LogFile& a, const LogFile& b) { return a.modified < b.modified; });
  return out;
}

Result<std::string> read_text(const fs::path& path) {
  std::string bytes = BRIMLO_TRY(env::read_file(path));
  if (path.extension() == ".zst") bytes = BRIMLO_TRY(zstd_decompress(bytes));
  return lossy_utf8(bytes);
}

void enforce_cap(const fs::path& dir, uint64_t cap) {
  std::vector<LogFile> files = list(dir);
  uint64_t total = 0;
  for (const LogFile& f : files) total += f.size;
  for (const LogFile& f : files) {
    if (f.current) continue;
    if (total <= cap) break;
    if (env::file_calls().unlink(f.path.c_str()) == 0) total -= std::min(total, f.size);
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  names::for_each_char(bytes, [&](char32_t c, size_t i, size_t len) {
    if (len == 1 && c >= 0x80) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(i, len));
  });
  return out;
}

// ---- zstd stream -------------------------------------------------------------

ZstdWriter::ZstdWriter(Out out, int level) : out_(std::move(out)) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ctx_ = ctx;
  if (!ctx) {
    status_ = Error("zstd: out of memory");
    return;
  }
  size_t r = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(r)) status_ = Error(fmt::format("zstd: {}", ZSTD_getErrorName(r)));
}

ZstdWriter::~ZstdWriter() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(ctx_)); }

Status ZstdWriter::drain(int mode, std::span<const uint8_t> bytes) {
  if (!status_.ok()) return status_;
  auto* ctx = static_cast<ZSTD_CCtx*>(ctx_);
  uint8_t buf[kOutBuffer];
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{buf, sizeof buf, 0};
    size_t left = ZSTD_compressStream2(ctx, &out, &in, static_cast<ZSTD_EndDirective>(mode));
    if (ZSTD_isError(left)) return status_ = Error(fmt::format("zstd: {}", ZSTD_getErrorName(left)));
    if (out.pos > 0) {
      Status st = out_(std::span<const uint8_t>(buf, out.pos));
      if (!st.ok()) return status_ = std::move(st);
    }
    bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
    if (done) return {};
  }
}

Status ZstdWriter::write(std::span<const uint8_t> bytes) { return drain(ZSTD_e_continue, bytes); }
Status ZstdWriter::finish() { return drain(ZSTD_e_end, {}); }

// ---- ustar -------------------------------------------------------------------

Status TarWriter::add(std::string_view name, std::string_view data, int64_t mtime) {
  constexpr uint64_t kOctal11 = 1ull << 33;  // eleven octal digits
  if (name.size() >= 100) return Error("name too long", ErrorKind::InvalidData);
  if (data.size() >= kOctal11) return Error("entry too large", ErrorKind::TooLarge);
  if (mtime < 0) mtime = 0;
  if (static_cast<uint64_t>(mtime) >= kOctal11) return Error("modification time out of range", ErrorKind::InvalidData);
  char h[512] = {};
  auto put = [&](size_t at, std::string_view s) { std::copy(s.begin(), s.end(), h + at); };
  put(0, name);
  put(100, "0000600");
  put(108, "0000000");
  put(116, "0000000");
  put(124, fmt::format("{:011o}", data.size()));
  put(136, fmt::format("{:011o}", mtime));
  put(148, "        ");
  h[156] = '0';
  put(257, std::string_view("ustar\0", 6));
  put(263, "00");
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  put(148, fmt::format("{:06o}", sum));
  h[154] = '\0';
  h[155] = ' ';
  BRIMLO_TRY(out_.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(h), sizeof h)));
  BRIMLO_TRY(out_.write(data));
  static const uint8_t kZeros[512] = {};
  if (size_t rest = data.size() % 512) BRIMLO_TRY(out_.write(std::span<const uint8_t>(kZeros, 512 - rest)));
  return {};
}

Status TarWriter::finish() {
  static const uint8_t kZeros[1024] = {};
  return out_.write(std::span<const uint8_t>(kZeros, sizeof kZeros));
}

}  // namespace brimlo::logging::files

namespace brimlo::logging {
namespace {

struct SinkSlot {
  std::mutex mu;
  std::optional<files::Sink> sink;
};
SinkSlot& sink_slot() {
  static SinkSlot slot;
  return slot;
}

}  // namespace

void install_sink(files::Sink sink) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mu);
  if (slot.sink) slot.sink->flush();
  slot.sink.emplace(std::move(sink));
}

void remove_sink() {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mu);
  slot.sink.reset();
}

void accept_line(std::string_view line, log::Level level, bool flush_now) {
  SinkSlot& slot = sink_slot();
  std::lock_guard lock(slot.mu);
  if (slot.sink) slot.sink->accept(line, level, flush_now);
}

bool try_flush_sink() {
  SinkSlot& slot = sink_slot();
  std::unique_lock lock(slot.mu, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (slot.sink) slot.sink->flush();
  return true;
}

bool try_accept_now(std::string_view line) {
  SinkSlot& slot = sink_slot();
  std::unique_lock lock(slot.mu, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (slot.sink) slot.sink->accept(line, log::Level::Error, true);
  return true;
}

Usage usage(const std::filesystem::path& home) {
  Usage u;
  for (const auto& f : files::list(home / "logs")) {
    u.bytes += f.size;
    ++u.files;
  }
  return u;
}

}  // namespace brimlo::logging
