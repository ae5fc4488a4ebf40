// A source of bytes read in order: files, buffers, capped network streams.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"

namespace brimlo::io {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to out.size() bytes; 0 means the end of the input.
  virtual Result<size_t> read(std::span<uint8_t> out) = 0;
};

// Reads from a byte span it does not own.
class SpanReader final : public Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> data) : data_(data) {}
  Result<size_t> read(std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> data_;
};

// Reads from an open file descriptor it owns and closes.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  static Result<FdReader> open(const char* path);
  FdReader(FdReader&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Result<size_t> read(std::span<uint8_t> out) override;

 private:
  int fd_;
};

}  // namespace brimlo::io
