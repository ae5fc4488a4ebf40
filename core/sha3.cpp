#include "core/sha3.h"

#include "core/secret.h"

namespace brimlo::sha3 {
namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

inline uint64_t rol(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// rho offsets and pi lane order, walked as one cycle through the 24 moving lanes.
constexpr unsigned kRotc[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kPiln[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// The state is kept as little-endian lanes; bytes are XORed into and read from it.
inline void xor_byte(uint64_t* s, size_t i, uint8_t b) { s[i / 8] ^= uint64_t{b} << (8 * (i % 8)); }
inline uint8_t get_byte(const uint64_t* s, size_t i) { return static_cast<uint8_t>(s[i / 8] >> (8 * (i % 8))); }

}  // namespace

void keccak_f1600(uint64_t a[25]) {
  uint64_t bc[5];
  for (int round = 0; round < 24; ++round) {
    // theta
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) bc[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      uint64_t t = bc[(x + 4) % 5] ^ rol(bc[(x + 1) % 5], 1);
#pragma GCC unroll 5
      for (int y = 0; y < 25; y += 5) a[y + x] ^= t;
    }
    // rho and pi
    uint64_t t = a[1];
#pragma GCC unroll 24
    for (int i = 0; i < 24; ++i) {
      unsigned j = kPiln[i];
      uint64_t next = a[j];
      a[j] = rol(t, kRotc[i]);
      t = next;
    }
    // chi
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) bc[x] = a[y + x];
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x) a[y + x] ^= ~bc[(x + 1) % 5] & bc[(x + 2) % 5];
    }
    // iota
    a[0] ^= kRoundConstants[round];
  }
}

Sponge::~Sponge() { secure_wipe(s_, sizeof s_); }

void Sponge::reset() {
  secure_wipe(s_, sizeof s_);
  pos_ = 0;
  squeezing_ = false;
}

void Sponge::absorb(std::span<const uint8_t> data) {
  size_t i = 0;
  // Whole lanes at a time when aligned to a lane boundary.
  while (i < data.size()) {
    if (pos_ % 8 == 0 && data.size() - i >= 8 && pos_ + 8 <= rate_) {
      uint64_t lane = 0;
      for (int k = 0; k < 8; ++k) lane |= uint64_t{data[i + k]} << (8 * k);
      s_[pos_ / 8] ^= lane;
      pos_ += 8;
      i += 8;
    } else {
      xor_byte(s_, pos_++, data[i++]);
    }
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
  }
}

void Sponge::squeeze(std::span<uint8_t> out) {
  if (!squeezing_) {
    xor_byte(s_, pos_, pad_);
    xor_byte(s_, rate_ - 1, 0x80);
    keccak_f1600(s_);
    pos_ = 0;
    squeezing_ = true;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
    out[i] = get_byte(s_, pos_++);
  }
}

std::array<uint8_t, 32> sha3_256(std::span<const uint8_t> data) {
  Sponge s(136, 0x06);
  s.absorb(data);
  std::array<uint8_t, 32> out;
  s.squeeze(out);
  return out;
}

std::array<uint8_t, 64> sha3_512(std::span<const uint8_t> data) {
  Sponge s(72, 0x06);
  s.absorb(data);
  std::array<uint8_t, 64> out;
  s.squeeze(out);
  return out;
}

void shake128(std::span<const uint8_t> data, std::span<uint8_t> out) {
  Shake128 s;
  s.absorb(data);
  s.squeeze(out);
}

void shake256(std::span<const uint8_t> data, std::span<uint8_t> out) {
  Shake256 s;
  s.absorb(data);
  s.squeeze(out);
}

}  // namespace brimlo::sha3
