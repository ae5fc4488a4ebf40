#include "core/record/body.h"

#include <memory>

#include <zstd.h>

namespace brimlo::record {

Result<std::vector<uint8_t>> decompress_limited(std::span<const uint8_t> compressed, uint64_t cap) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) return Error("zstd: out of memory");
  // The window a frame may ask for is bounded too: at most 128 MiB of state.
  ZSTD_DCtx_setParameter(ds.get(), ZSTD_d_windowLogMax, 27);
  std::vector<uint8_t> out;
  if (compressed.empty()) return out;
  const size_t step = ZSTD_DStreamOutSize();
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  size_t last = 1;
  // Produce at most cap + 1 bytes: one byte beyond the cap proves it was passed.
  const uint64_t limit = cap + 1;
  while (true) {
    if (out.size() == out.capacity()) out.reserve(out.size() + std::max(step, out.size() / 2));
    size_t room = static_cast<size_t>(std::min<uint64_t>(out.capacity() - out.size(), limit - out.size()));
    size_t used = out.size();
    out.resize(used + room);
    ZSTD_outBuffer ob{out.data() + used, room, 0};
    last = ZSTD_decompressStream(ds.get(), &ob, &in);
    out.resize(used + ob.pos);
    if (ZSTD_isError(last)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(last)));
    if (out.size() > cap) return Error("body larger than a record may be");
    // Done when all input is read and no frame is left half-decoded or flushing.
    if (in.pos == in.size && ob.pos < room) break;
    if (out.size() == limit) break;
  }
  if (last != 0) return Error("zstd: the compressed body ends in the middle of a frame");
  return out;
}

}  // namespace brimlo::record
