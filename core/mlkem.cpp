#include "core/mlkem.h"

#include <array>
#include <cstring>
#include <tuple>

#include "core/secret.h"
#include "core/sha3.h"

namespace brimlo::mlkem {
namespace {

// Parameter set ML-KEM-768 (FIPS 203, table 2).
constexpr size_t kN = 256;
constexpr size_t kK = 3;
constexpr uint32_t kQ = 3329;
constexpr unsigned kDu = 10;
constexpr unsigned kDv = 4;
constexpr size_t kPolyBytes = 384;  // ByteEncode12 of one polynomial
constexpr size_t kVecBytes = kK * kPolyBytes;
constexpr size_t kC1Bytes = 32 * kDu * kK;
constexpr size_t kC2Bytes = 32 * kDv;
constexpr size_t kPrfBytes = 64 * 2;  // PRF_η output for η1 = η2 = 2
static_assert(kVecBytes + 32 == kEncapsKeyBytes);
static_assert(kVecBytes + kEncapsKeyBytes + 64 == kDecapsKeyBytes);
static_assert(kC1Bytes + kC2Bytes == kCiphertextBytes);

// A polynomial of Z_q[X]/(X^256 + 1), or its NTT representation; every
// coefficient is kept in [0, q).
using Poly = std::array<uint16_t, kN>;
using PolyVec = std::array<Poly, kK>;
using Matrix = std::array<PolyVec, kK>;  // Â[i][j]

// ---- Arithmetic modulo q, without branches or divisions ----

// Keeps the compiler from turning mask arithmetic back into a branch.
inline uint32_t value_barrier(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// x in [0, 2q) to [0, q).
inline uint16_t csubq(uint32_t x) {
  x -= kQ;
  x += kQ & value_barrier(0u - (x >> 31));
  return static_cast<uint16_t>(x);
}

// Any 32-bit x to x mod q. Barrett: with m = floor(2^32 / q) the quotient
// estimate is floor(x / q) or one less, so the remainder is below 2q.
inline uint16_t reduce(uint32_t x) {
  constexpr uint64_t kM = (uint64_t{1} << 32) / kQ;
  uint32_t quot = static_cast<uint32_t>((uint64_t{x} * kM) >> 32);
  return csubq(x - quot * kQ);
}

inline uint16_t addq(uint16_t a, uint16_t b) { return csubq(uint32_t{a} + b); }
inline uint16_t subq(uint16_t a, uint16_t b) { return csubq(uint32_t{a} + kQ - b); }
inline uint16_t mulq(uint16_t a, uint16_t b) { return reduce(uint32_t{a} * b); }

// ---- Constants of the NTT (section 4.3): ζ = 17, BitRev7 ----

constexpr uint32_t pow_mod(uint32_t base, uint32_t e) {
  uint32_t r = 1;
  for (uint32_t i = 0; i < e; ++i) r = r * base % kQ;
  return r;
}
constexpr uint32_t bitrev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
// ζ^BitRev7(i), for the NTT and its inverse.
constexpr std::array<uint16_t, 128> kZetas = [] {
  std::array<uint16_t, 128> z{};
  for (uint32_t i = 0; i < 128; ++i) z[i] = static_cast<uint16_t>(pow_mod(17, bitrev7(i)));
  return z;
}();
// ζ^(2·BitRev7(i) + 1), for the base-case multiplication.
constexpr std::array<uint16_t, 128> kGammas = [] {
  std::array<uint16_t, 128> g{};
  for (uint32_t i = 0; i < 128; ++i) g[i] = static_cast<uint16_t>(pow_mod(17, 2 * bitrev7(i) + 1));
  return g;
}();
static_assert(kZetas[1] == 1729 && kGammas[0] == 17 && kGammas[1] == kQ - 17);
constexpr uint16_t kInv128 = 3303;  // 128^-1 mod q
static_assert(128 * kInv128 % kQ == 1);

// Algorithm 9.
void ntt(Poly& f) {
  size_t i = 1;
  for (size_t len = 128; len >= 2; len /= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i++];
      for (size_t j = start; j < start + len; ++j) {
        uint16_t t = mulq(zeta, f[j + len]);
        f[j + len] = subq(f[j], t);
        f[j] = addq(f[j], t);
      }
    }
  }
}

// Algorithm 10.
void ntt_inverse(Poly& f) {
  size_t i = 127;
  for (size_t len = 2; len <= 128; len *= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      uint16_t zeta = kZetas[i--];
      for (size_t j = start; j < start + len; ++j) {
        uint16_t t = f[j];
        f[j] = addq(t, f[j + len]);
        f[j + len] = mulq(zeta, subq(f[j + len], t));
      }
    }
  }
  for (auto& c : f) c = mulq(c, kInv128);
}

// Algorithms 11 and 12: h += f ∘ g in the NTT domain.
void multiply_ntts_acc(Poly& h, const Poly& f, const Poly& g) {
  for (size_t i = 0; i < 128; ++i) {
    uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    uint16_t c0 = reduce(uint32_t{a0} * b0 + uint32_t{mulq(mulq(a1, b1), kGammas[i])});
    uint16_t c1 = reduce(uint32_t{a0} * b1 + uint32_t{a1} * b0);
    h[2 * i] = addq(h[2 * i], c0);
    h[2 * i + 1] = addq(h[2 * i + 1], c1);
  }
}

void poly_add(Poly& a, const Poly& b) {
  for (size_t i = 0; i < kN; ++i) a[i] = addq(a[i], b[i]);
}

// ---- Encodings (section 4.2.1) ----

// Algorithm 5 for d < 12, or d = 12 on values already below q.
void byte_encode(const Poly& f, unsigned d, uint8_t* out) {
  uint32_t acc = 0;
  unsigned bits = 0;
  for (size_t i = 0; i < kN; ++i) {
    acc |= uint32_t{f[i]} << bits;
    bits += d;
    while (bits >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// Algorithm 6 without the final reduction: the raw d-bit values.
void byte_decode_raw(const uint8_t* in, unsigned d, Poly& f) {
  uint32_t acc = 0;
  unsigned bits = 0;
  const uint32_t mask = (uint32_t{1} << d) - 1;
  for (size_t i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= uint32_t{*in++} << bits;
      bits += 8;
    }
    f[i] = static_cast<uint16_t>(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

// ByteDecode12: values are taken modulo q (a 12-bit value is below 2q).
void byte_decode12(const uint8_t* in, Poly& f) {
  byte_decode_raw(in, 12, f);
  for (auto& c : f) c = csubq(c);
}

// ---- Sampling (section 4.2.2) ----

// Algorithm 7: rejection sampling from SHAKE128(ρ ‖ j ‖ i). ρ is public, so
// the rejections may branch.
void sample_ntt(std::span<const uint8_t, 32> rho, uint8_t j, uint8_t i, Poly& a) {
  sha3::Shake128 xof;
  uint8_t b[34];
  std::memcpy(b, rho.data(), 32);
  b[32] = j;
  b[33] = i;
  xof.absorb(b);
  // The stream read a whole block at a time is the stream read 3 bytes at a time.
  uint8_t block[sha3::Shake128::kRate];
  static_assert(sizeof block % 3 == 0);
  size_t n = 0;
  while (n < kN) {
    xof.squeeze(block);
    for (size_t k = 0; k < sizeof block && n < kN; k += 3) {
      uint16_t d1 = static_cast<uint16_t>(block[k] | ((block[k + 1] & 0x0f) << 8));
      uint16_t d2 = static_cast<uint16_t>((block[k + 1] >> 4) | (block[k + 2] << 4));
      if (d1 < kQ) a[n++] = d1;
      if (d2 < kQ && n < kN) a[n++] = d2;
    }
  }
}

// Â[i][j] = SampleNTT(ρ ‖ j ‖ i), as in algorithms 13 and 14.
void generate_matrix(std::span<const uint8_t, 32> rho, Matrix& a) {
  for (size_t i = 0; i < kK; ++i)
    for (size_t j = 0; j < kK; ++j) sample_ntt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), a[i][j]);
}

// PRF_2(s, b) = SHAKE256(s ‖ b, 128 bytes), then algorithm 8 with η = 2: each
// coefficient is (b0 + b1) - (b2 + b3) of four consecutive bits.
void sample_cbd2(std::span<const uint8_t, 32> s, uint8_t b, Poly& f) {
  uint8_t buf[kPrfBytes];
  {
    sha3::Shake256 prf;
    prf.absorb(s);
    prf.absorb(std::span<const uint8_t>(&b, 1));
    prf.squeeze(buf);
  }
  for (size_t i = 0; i < kN / 2; ++i) {
    uint32_t byte = buf[i];
    for (unsigned half = 0; half < 2; ++half) {
      uint32_t bits = byte >> (4 * half);
      uint32_t x = (bits & 1) + ((bits >> 1) & 1);
      uint32_t y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
      f[2 * i + half] = csubq(x + kQ - y);
    }
  }
  secure_wipe(buf, sizeof buf);
}

// ---- Compression (section 4.2.1) ----

// round(2^d / q · x) mod 2^d. floor(n / q) for n < 2^23 is (n · ⌈2^40 / q⌉) >> 40
// exactly, so no division is made on a secret.
inline uint16_t compress_d(uint16_t x, unsigned d) {
  constexpr uint64_t kM = ((uint64_t{1} << 40) + kQ - 1) / kQ;
  uint64_t n = (uint64_t{x} << d) + (kQ - 1) / 2;
  return static_cast<uint16_t>(((n * kM) >> 40) & ((uint32_t{1} << d) - 1));
}
// round(q / 2^d · y), rounding halves up.
inline uint16_t decompress_d(uint16_t y, unsigned d) {
  return static_cast<uint16_t>((uint32_t{y} * kQ + (uint32_t{1} << (d - 1))) >> d);
}

// ---- K-PKE (section 5) ----

// Wipes the objects it is given when it goes out of scope.
template <typename... Ts>
struct Wiper {
  explicit Wiper(Ts&... objs) : refs(objs...) {}
  ~Wiper() {
    std::apply([](auto&... o) { (secure_wipe(&o, sizeof o), ...); }, refs);
  }
  std::tuple<Ts&...> refs;
};

// G(c) = SHA3-512(c), split into two 32-byte halves.
void g_hash(std::span<const uint8_t> in, uint8_t out_a[32], uint8_t out_b[32]) {
  auto h = sha3::sha3_512(in);
  std::memcpy(out_a, h.data(), 32);
  std::memcpy(out_b, h.data() + 32, 32);
  secure_wipe(h.data(), h.size());
}

// Algorithm 13.
void kpke_keygen(std::span<const uint8_t, 32> d, uint8_t ek[kEncapsKeyBytes], uint8_t dk[kVecBytes]) {
  uint8_t seed[33];
  uint8_t rho[32], sigma[32];
  Matrix a;
  PolyVec s, e, t;
  Wiper wipe(seed, sigma, s, e);
  std::memcpy(seed, d.data(), 32);
  seed[32] = static_cast<uint8_t>(kK);
  g_hash(seed, rho, sigma);
  generate_matrix(rho, a);
  uint8_t n = 0;
  for (auto& p : s) sample_cbd2(sigma, n++, p);
  for (auto& p : e) sample_cbd2(sigma, n++, p);
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  for (size_t i = 0; i < kK; ++i) {
    t[i] = e[i];
    for (size_t j = 0; j < kK; ++j) multiply_ntts_acc(t[i], a[i][j], s[j]);
  }
  for (size_t i = 0; i < kK; ++i) byte_encode(t[i], 12, ek + i * kPolyBytes);
  std::memcpy(ek + kVecBytes, rho, 32);
  for (size_t i = 0; i < kK; ++i) byte_encode(s[i], 12, dk + i * kPolyBytes);
}

// Algorithm 14. The key's coefficients are taken modulo q as ByteDecode12 does;
// the callers have checked them already.
void kpke_encrypt(const uint8_t ek[kEncapsKeyBytes], const uint8_t m[32], std::span<const uint8_t, 32> r,
                  uint8_t c[kCiphertextBytes]) {
  PolyVec t, y, e1, u;
  Poly e2, v, mu;
  Matrix a;
  Wiper wipe(y, e1, u, e2, v, mu);
  for (size_t i = 0; i < kK; ++i) byte_decode12(ek + i * kPolyBytes, t[i]);
  generate_matrix(std::span<const uint8_t, 32>(ek + kVecBytes, 32), a);
  uint8_t n = 0;
  for (auto& p : y) sample_cbd2(r, n++, p);
  for (auto& p : e1) sample_cbd2(r, n++, p);
  sample_cbd2(r, n++, e2);
  for (auto& p : y) ntt(p);
  // u = NTT^-1(Â^T ∘ ŷ) + e1
  for (size_t i = 0; i < kK; ++i) {
    u[i].fill(0);
    for (size_t j = 0; j < kK; ++j) multiply_ntts_acc(u[i], a[j][i], y[j]);
    ntt_inverse(u[i]);
    poly_add(u[i], e1[i]);
  }
  // μ = Decompress_1(ByteDecode_1(m)); v = NTT^-1(t̂^T ∘ ŷ) + e2 + μ
  byte_decode_raw(m, 1, mu);
  for (auto& x : mu) x = decompress_d(x, 1);
  v.fill(0);
  for (size_t j = 0; j < kK; ++j) multiply_ntts_acc(v, t[j], y[j]);
  ntt_inverse(v);
  poly_add(v, e2);
  poly_add(v, mu);
  for (size_t i = 0; i < kK; ++i) {
    for (auto& x : u[i]) x = compress_d(x, kDu);
    byte_encode(u[i], kDu, c + i * 32 * kDu);
  }
  for (auto& x : v) x = compress_d(x, kDv);
  byte_encode(v, kDv, c + kC1Bytes);
}

// Algorithm 15.
void kpke_decrypt(const uint8_t dk[kVecBytes], const uint8_t c[kCiphertextBytes], uint8_t m[32]) {
  PolyVec u, s;
  Poly v, w;
  Wiper wipe(s, w);
  for (size_t i = 0; i < kK; ++i) {
    byte_decode_raw(c + i * 32 * kDu, kDu, u[i]);
    for (auto& x : u[i]) x = decompress_d(x, kDu);
    ntt(u[i]);
  }
  byte_decode_raw(c + kC1Bytes, kDv, v);
  for (auto& x : v) x = decompress_d(x, kDv);
  for (size_t i = 0; i < kK; ++i) byte_decode12(dk + i * kPolyBytes, s[i]);
  // w = v' - NTT^-1(ŝ^T ∘ NTT(u'))
  w.fill(0);
  for (size_t i = 0; i < kK; ++i) multiply_ntts_acc(w, s[i], u[i]);
  ntt_inverse(w);
  for (size_t i = 0; i < kN; ++i) w[i] = compress_d(subq(v[i], w[i]), 1);
  byte_encode(w, 1, m);
}

}  // namespace

void keygen_internal(std::span<const uint8_t, kSeedBytes> d, std::span<const uint8_t, kSeedBytes> z,
                     std::span<uint8_t, kEncapsKeyBytes> ek, std::span<uint8_t, kDecapsKeyBytes> dk) {
  kpke_keygen(d, ek.data(), dk.data());
  std::memcpy(dk.data() + kVecBytes, ek.data(), kEncapsKeyBytes);
  auto h = sha3::sha3_256(ek);
  std::memcpy(dk.data() + kVecBytes + kEncapsKeyBytes, h.data(), 32);
  std::memcpy(dk.data() + kVecBytes + kEncapsKeyBytes + 32, z.data(), 32);
}

bool encaps_key_modulus_ok(std::span<const uint8_t, kEncapsKeyBytes> ek) {
  Poly f;
  for (size_t i = 0; i < kK; ++i) {
    byte_decode_raw(ek.data() + i * kPolyBytes, 12, f);
    for (auto c : f)
      if (c >= kQ) return false;
  }
  return true;
}

bool check_encaps_key(std::span<const uint8_t> ek) {
  if (ek.size() != kEncapsKeyBytes) return false;
  return encaps_key_modulus_ok(ek.first<kEncapsKeyBytes>());
}

bool check_decaps_key(std::span<const uint8_t> dk) {
  if (dk.size() != kDecapsKeyBytes) return false;
  auto h = sha3::sha3_256(dk.subspan(kVecBytes, kEncapsKeyBytes));
  return std::memcmp(h.data(), dk.data() + kVecBytes + kEncapsKeyBytes, 32) == 0;
}

void encaps_internal(std::span<const uint8_t, kEncapsKeyBytes> ek, std::span<const uint8_t, kSeedBytes> m,
                     std::span<uint8_t, kSharedBytes> shared, std::span<uint8_t, kCiphertextBytes> c) {
  // (K, r) = G(m ‖ H(ek))
  uint8_t in[64], k[32], r[32];
  Wiper wipe(in, k, r);
  std::memcpy(in, m.data(), 32);
  auto h = sha3::sha3_256(ek);
  std::memcpy(in + 32, h.data(), 32);
  g_hash(in, k, r);
  kpke_encrypt(ek.data(), m.data(), std::span<const uint8_t, 32>(r), c.data());
  std::memcpy(shared.data(), k, 32);
}

void decaps_internal(std::span<const uint8_t, kDecapsKeyBytes> dk, std::span<const uint8_t, kCiphertextBytes> c,
                     std::span<uint8_t, kSharedBytes> shared) {
  const uint8_t* dk_pke = dk.data();
  const uint8_t* ek_pke = dk.data() + kVecBytes;
  const uint8_t* h = ek_pke + kEncapsKeyBytes;
  const uint8_t* z = h + 32;
  uint8_t in[64], k[32], r[32], k_bar[32];
  uint8_t c2[kCiphertextBytes];
  Wiper wipe(in, k, r, k_bar, c2);
  // m' = K-PKE.Decrypt(dk_pke, c); (K', r') = G(m' ‖ h)
  kpke_decrypt(dk_pke, c.data(), in);
  std::memcpy(in + 32, h, 32);
  g_hash(in, k, r);
  // K̄ = J(z ‖ c)
  {
    sha3::Shake256 j;
    j.absorb(std::span<const uint8_t>(z, 32));
    j.absorb(c);
    j.squeeze(k_bar);
  }
  // c' = K-PKE.Encrypt(ek_pke, m', r'); K' stays only if c = c'.
  kpke_encrypt(ek_pke, in, std::span<const uint8_t, 32>(r), c2);
  uint32_t diff = 0;
  for (size_t i = 0; i < kCiphertextBytes; ++i) diff |= uint32_t{c[i]} ^ c2[i];
  uint32_t reject = value_barrier(0u - ((diff | (0u - diff)) >> 31));  // all ones iff c ≠ c'
  for (size_t i = 0; i < 32; ++i)
    shared[i] = static_cast<uint8_t>(k[i] ^ (reject & (uint32_t{k[i]} ^ k_bar[i])));
}

namespace detail {
uint16_t compress(uint16_t x, unsigned d) { return compress_d(x, d); }
uint16_t decompress(uint16_t y, unsigned d) { return decompress_d(y, d); }
}  // namespace detail

}  // namespace brimlo::mlkem
