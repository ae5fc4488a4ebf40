// Content-defined chunking: a gear rolling hash, keyed per folder, cuts a byte
// stream where its content says, so equal runs of bytes give equal chunks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/io/reader.h"

namespace brimlo::chunking {

struct ChunkerParams {
  std::array<uint8_t, 32> key{};
  uint64_t min = 262144;
  uint64_t avg = 1048576;
  uint64_t max = 4194304;

  friend bool operator==(const ChunkerParams&, const ChunkerParams&) = default;
};

using GearTable = std::array<uint64_t, 256>;
GearTable gear_table(const ChunkerParams& params);

class Chunker {
 public:
  // Tests the parameters and derives the gear table; the reader is dropped on failure.
  static Result<Chunker> make(std::unique_ptr<io::Reader> reader, const ChunkerParams& params);

  // The next chunk, a read error, or nothing at the end of the input.
  std::optional<Result<std::vector<uint8_t>>> next();

 private:
  Chunker(std::unique_ptr<io::Reader> reader, const ChunkerParams& params);
  size_t cut(size_t lim) const;

  std::unique_ptr<io::Reader> reader_;
  ChunkerParams params_;
  GearTable gear_;
  std::vector<uint8_t> buf_;  // unread input lives in [start_, end_)
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace brimlo::chunking
