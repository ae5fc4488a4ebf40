#include "core/pack.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace brimlo::pack {
namespace {

constexpr size_t kProbe = 65536;

// One set of contexts per thread, made on first use and kept for the thread's life.
struct Contexts {
  ZSTD_CCtx* c1 = nullptr;
  ZSTD_CCtx* c3 = nullptr;
  ZSTD_DCtx* d = nullptr;
  std::vector<uint8_t> probe;
  Contexts() {
    c1 = ZSTD_createCCtx();
    c3 = ZSTD_createCCtx();
    d = ZSTD_createDCtx();
    if (c1) ZSTD_CCtx_setParameter(c1, ZSTD_c_compressionLevel, 1);
    if (c3) ZSTD_CCtx_setParameter(c3, ZSTD_c_compressionLevel, 3);
    // No chunk needs a window beyond its own 16 MiB; refuse frames that ask for more memory.
    if (d) ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 24);
  }
  ~Contexts() {
    ZSTD_freeCCtx(c1);
    ZSTD_freeCCtx(c3);
    ZSTD_freeDCtx(d);
  }
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;
};

Contexts& contexts() {
  thread_local Contexts c;
  return c;
}

// Compression pays only when method byte + frame < n − ⌊n/20⌋.
bool pays(size_t compressed, size_t n) { return compressed + 1 < n - n / 20; }

void store(std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
  out.resize(1 + plaintext.size());
  out[0] = kStored;
  if (!plaintext.empty()) std::memcpy(out.data() + 1, plaintext.data(), plaintext.size());
}

}  // namespace

void pack_into(std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
  const size_t n = plaintext.size();
  if (n < 64) return store(plaintext, out);
  Contexts& cx = contexts();
  if (!cx.c1 || !cx.c3) return store(plaintext, out);
  size_t p = std::min(n, kProbe);
  cx.probe.resize(ZSTD_compressBound(p));
  size_t got = ZSTD_compress2(cx.c1, cx.probe.data(), cx.probe.size(), plaintext.data(), p);
  if (ZSTD_isError(got) || !pays(got, p)) return store(plaintext, out);
  // A frame that would not pay is cut short by the bound and stored instead.
  size_t limit = n - n / 20;
  out.resize(1 + limit);
  got = ZSTD_compress2(cx.c3, out.data() + 1, limit, plaintext.data(), n);
  if (ZSTD_isError(got) || !pays(got, n)) return store(plaintext, out);
  out[0] = kZstd;
  out.resize(1 + got);
}

std::vector<uint8_t> pack(std::span<const uint8_t> plaintext) {
  std::vector<uint8_t> out;
  pack_into(plaintext, out);
  return out;
}

Result<std::vector<uint8_t>> unpack(std::span<const uint8_t> payload, uint64_t expected_len) {
  if (payload.empty()) return Error("empty chunk payload");
  auto body = payload.subspan(1);
  auto length_error = [&](uint64_t found) {
    return Error::fmt("chunk length {} does not match the manifest ({})", found, expected_len);
  };
  switch (payload[0]) {
    case kStored:
      if (body.size() != expected_len) return length_error(body.size());
      return std::vector<uint8_t>(body.begin(), body.end());
    case kZstd: {
      if (expected_len > kMaxChunk) return Error::fmt("chunk of {} bytes is larger than any chunk can be", expected_len);
      Contexts& cx = contexts();
      if (!cx.d) return Error("chunk decompression failed: out of memory");
      // One byte of room beyond the expected length shows an over-long frame.
      std::vector<uint8_t> out(expected_len + 1);
      ZSTD_DCtx_reset(cx.d, ZSTD_reset_session_only);
      ZSTD_inBuffer in{body.data(), body.size(), 0};
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      size_t rc = ZSTD_decompressStream(cx.d, &o, &in);
      if (ZSTD_isError(rc)) return Error::fmt("chunk decompression failed: {}", ZSTD_getErrorName(rc));
      if (o.pos > expected_len) return Error("chunk decompression failed: output exceeds the expected length");
      if (rc != 0 || in.pos != in.size) return Error("chunk decompression failed: truncated or trailing data");
      if (o.pos != expected_len) return length_error(o.pos);
      out.resize(o.pos);
      return out;
    }
    default:
      return Error::fmt("unknown chunk packing method {}", payload[0]);
  }
}

}  // namespace brimlo::pack
