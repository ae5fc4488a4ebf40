#include "core/record/stream_head.h"

#include <limits>

namespace brimlo::record {

void StreamHead::encode_head(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.u64(lamport);
  w.i64(created_utc);
  w.u64(base);
  w.raw(prev);
}

Status StreamHead::decode_head(compact::Reader& r) {
  folder = BRIMLO_TRY(r.array<16>());
  device = BRIMLO_TRY(r.array<16>());
  seq = BRIMLO_TRY(r.u64());
  lamport = BRIMLO_TRY(r.u64());
  created_utc = BRIMLO_TRY(r.i64());
  base = BRIMLO_TRY(r.u64());
  prev = BRIMLO_TRY(r.array<32>());
  return {};
}

bool ChainRule::base_due(uint64_t n, uint64_t base_bytes, uint64_t delta_bytes) const {
  if (n >= max_chain) return true;
  if (n < min_chain) return false;
  uint64_t weighed = 0;
  if (__builtin_mul_overflow(delta_bytes, size_ratio, &weighed)) weighed = std::numeric_limits<uint64_t>::max();
  return weighed >= base_bytes;
}

}  // namespace brimlo::record
