#include "core/record/pad.h"

#include "core/env/random.h"

namespace brimlo::record {
namespace {

constexpr uint64_t kAead = 40;     // 24-byte nonce, 16-byte tag
constexpr uint64_t kKemCt = 1120;  // hybrid KEM ciphertext

uint64_t round_up(uint64_t n, uint64_t step) { return n == 0 ? step : (n + step - 1) / step * step; }

}  // namespace

uint64_t encryption_overhead(SealWith s) {
  switch (s) {
    case SealWith::Symmetric: return kAead;
    case SealWith::Kem: return kKemCt + kAead;
    case SealWith::Plain: return 0;
  }
  return 0;
}

uint64_t max_payload(SealWith s) { return kMaxBody - kFrameLength - encryption_overhead(s); }

uint64_t size_class(uint64_t payload, SealWith s) {
  uint64_t n = payload + kFrameLength + encryption_overhead(s);
  uint64_t c = round_up(n, kSmallClass);
  if (c < kLargeFrom) return c;
  return round_up(n, kLargeClass);
}

bool is_size_class(uint64_t length) {
  if (length > kMaxBody) return false;
  if (length < kLargeFrom) return length % kSmallClass == 0;
  return length % kLargeClass == 0;
}

SecretBytes frame(std::span<const uint8_t> payload, size_t size) {
  size_t used = kFrameLength + payload.size();
  SecretBytes out(std::max(size, used));
  auto len = static_cast<uint32_t>(payload.size());
  for (size_t i = 0; i < 4; ++i) out.data()[i] = static_cast<uint8_t>(len >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.data() + kFrameLength);
  // Random fill, not zeros: the padding must not be told from ciphertext of a plain part.
  env::fill_random(out.span().subspan(used));
  return out;
}

std::optional<std::span<const uint8_t>> unframe(std::span<const uint8_t> plaintext) {
  if (plaintext.size() < kFrameLength) return std::nullopt;
  uint64_t len = 0;
  for (size_t i = 0; i < 4; ++i) len |= uint64_t{plaintext[i]} << (8 * i);
  if (len > plaintext.size() - kFrameLength) return std::nullopt;
  return plaintext.subspan(kFrameLength, static_cast<size_t>(len));
}

}  // namespace brimlo::record
