// Log files: the process's sink (a buffer of finished lines written at every
// error or warning, at 64 KiB, and by the flush thread), size-based rotation
// with zstd-compressed generations, the cap on the whole log directory, and the
// readers that the log command, the web interface and support bundles use.
// Several processes share one directory; each notices by device and inode when
// another rotated its file away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/env/clock.h"
#include "core/env/files.h"
#include "core/error.h"
#include "core/log.h"

namespace brimlo::logging::files {

struct Rotation {
  uint64_t max_bytes = 10'485'760;  // the current file is rotated above this
  uint64_t keep = 4;                // rotated generations kept per component
  uint64_t cap_bytes = 67'108'864;  // all log files of the directory together
  bool compress = true;             // zstd for rotated generations
};

inline constexpr size_t kFlushAt = 65'536;         // buffered bytes that flush at once
inline constexpr size_t kMaxHeld = 1'048'576;      // most bytes held while no file is open
inline constexpr int kZstdLevel = 3;

// The open log of this process.
class Sink {
 public:
  Sink(std::filesystem::path dir, std::string name, Rotation rotation);

  // Opens (or reopens) the current file; failures leave the sink without one.
  void open();
  // Buffers a finished, redacted line and writes when the limits say so.
  void accept(std::string_view line, log::Level level, bool flush_now);
  // Writes the buffer out, rotating first when the file would grow too large.
  void flush();

  bool has_file() const { return file_.valid(); }
  size_t buffered() const { return buf_.size(); }
  std::filesystem::path current_path() const;

 private:
  void rotate();

  std::filesystem::path dir_;
  std::string name_;
  std::string buf_;
  Rotation rotation_;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  env::UniqueFd file_;
};

struct LogFile {
  std::filesystem::path path;
  env::WallTime modified;  // the epoch when unknown
  uint64_t size = 0;
  bool current = false;  // "brimlo-{name}.log", not a rotated or temporary file
};

// Creates the directory and its parents, then narrows it to 0700 (failure ignored).
Status ensure_dir(const std::filesystem::path& dir);
// Opens for appending, creating with mode 0600; a file open to group or others is narrowed.
Result<env::UniqueFd> open_append(const std::filesystem::path& path);
// `dir`/brimlo-{name}.{generation}.log[.zst]
std::filesystem::path rotated_path(const std::filesystem::path& dir, std::string_view name, uint64_t generation,
                                   bool compressed);
// The log files of every component, oldest first; empty when the directory cannot be read.
std::vector<LogFile> list(const std::filesystem::path& dir);
// The file's text, decompressed for ".zst"; invalid UTF-8 becomes U+FFFD.
Result<std::string> read_text(const std::filesystem::path& path);
// Deletes the oldest rotated files, of any component, until the directory fits.
void enforce_cap(const std::filesystem::path& dir, uint64_t cap);

// Text decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A stream of bytes compressed as one zstd frame into `out`.
class ZstdWriter {
 public:
  using Out = std::function<Status(std::span<const uint8_t>)>;
  ZstdWriter(Out out, int level);
  ~ZstdWriter();
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;

  Status status() const { return status_; }
  Status write(std::span<const uint8_t> bytes);
  Status write(std::string_view text) {
    return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // Ends the frame and hands over everything left.
  Status finish();

 private:
  Status drain(int mode, std::span<const uint8_t> in);
  Out out_;
  void* ctx_ = nullptr;
  Status status_;
};

// A POSIX ustar archive of regular files (mode 600, owner 0), written as a stream.
class TarWriter {
 public:
  explicit TarWriter(ZstdWriter& out) : out_(out) {}
  // "name too long" for names of 100 bytes or more; nothing is written then.
  Status add(std::string_view name, std::string_view data, int64_t mtime);
  // The two empty blocks that end an archive.
  Status finish();

 private:
  ZstdWriter& out_;
};

}  // namespace brimlo::logging::files

namespace brimlo::logging {

// The process's sink, empty until set-up puts one in.
void install_sink(files::Sink sink);
// Drops the sink without writing it (tests only).
void remove_sink();
// Hands a finished, redacted line to the sink (dropped without one).
void accept_line(std::string_view line, log::Level level, bool flush_now);
// Flushes the sink unless another thread holds it; false when it was busy.
bool try_flush_sink();
// Accepts and flushes a line only if the sink is free at once (the panic hook).
bool try_accept_now(std::string_view line);

struct Usage {
  uint64_t bytes = 0;
  size_t files = 0;
};
// What the log files of `home`/logs take.
Usage usage(const std::filesystem::path& home);

}  // namespace brimlo::logging
