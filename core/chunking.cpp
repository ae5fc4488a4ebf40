#include "core/chunking.h"

#include <bit>
#include <cstring>

#include "core/crypto.h"

namespace brimlo::chunking {
namespace {
constexpr size_t kReadBlock = 65536;
}

GearTable gear_table(const ChunkerParams& params) {
  static constexpr std::string_view kInput = "brimlo gear table";
  blake3_hasher h;
  blake3_hasher_init_keyed(&h, params.key.data());
  blake3_hasher_update(&h, kInput.data(), kInput.size());
  std::array<uint8_t, 2048> out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  GearTable t;
  for (size_t i = 0; i < 256; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | out[i * 8 + static_cast<size_t>(b)];
    t[i] = v;
  }
  return t;
}

Result<Chunker> Chunker::make(std::unique_ptr<io::Reader> reader, const ChunkerParams& p) {
  if (p.min == 0 || p.min > p.avg || p.avg > p.max || !std::has_single_bit(p.avg))
    return Error("chunker params need 0 < min <= avg <= max and avg a power of two");
  return Chunker(std::move(reader), p);
}

Chunker::Chunker(std::unique_ptr<io::Reader> reader, const ChunkerParams& params)
    : reader_(std::move(reader)), params_(params), gear_(gear_table(params)) {
  buf_.resize(2 * params.max + kReadBlock);
}

// Length of the next chunk, given `lim` bytes available (lim > min).
size_t Chunker::cut(size_t lim) const {
  const uint8_t* b = buf_.data() + start_;
  const unsigned f = static_cast<unsigned>(std::countr_zero(params_.avg));
  const unsigned k = f >= 3 ? f - 1 : 1;
  const uint64_t strict = ((uint64_t{1} << 63) - 1) >> f;  // top f+1 bits zero
  const size_t min = params_.min;
  const size_t avg_end = params_.avg < lim ? params_.avg : lim;
  uint64_t h = 0;
  size_t p = min;
  for (; p < avg_end; ++p) {
    h = (h << 1) + gear_[b[p]];
    if (h <= strict) return p + 1;
  }
  const unsigned shift = 64 - k;
  for (; p < lim; ++p) {
    h = (h << 1) + gear_[b[p]];
    if ((h >> shift) == 0) return p + 1;
  }
  return lim;
}

std::optional<Result<std::vector<uint8_t>>> Chunker::next() {
  const size_t max = params_.max;
  while (!eof_ && end_ - start_ < max) {
    // Keep the unread bytes at the front so a whole block always fits.
    if (buf_.size() - end_ < kReadBlock) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    auto n = reader_->read(std::span(buf_.data() + end_, kReadBlock));
    if (!n.ok()) return Result<std::vector<uint8_t>>(std::move(n).error());
    if (*n == 0) eof_ = true;
    end_ += *n;
  }
  size_t avail = end_ - start_;
  if (avail == 0) return std::nullopt;
  size_t lim = avail < max ? avail : max;
  size_t len = lim <= params_.min ? lim : cut(lim);
  std::vector<uint8_t> chunk(buf_.begin() + static_cast<ptrdiff_t>(start_),
                             buf_.begin() + static_cast<ptrdiff_t>(start_ + len));
  start_ += len;
  return Result<std::vector<uint8_t>>(std::move(chunk));
}

}  // namespace brimlo::chunking
