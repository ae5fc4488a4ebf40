#include "core/mldsa.h"

#include <cstring>

#include "core/sha3.h"

namespace brimlo::mldsa {
namespace {

// ML-DSA-65 parameters.
constexpr int32_t kQ = 8380417;
constexpr int kN = 256;
constexpr int kK = 6;
constexpr int kL = 5;
constexpr int32_t kEta = 4;
constexpr int kTau = 49;
constexpr int kOmega = 55;
constexpr int kD = 13;
constexpr int32_t kGamma1 = 1 << 19;
constexpr int32_t kGamma2 = (kQ - 1) / 32;
constexpr int32_t kBeta = kTau * kEta;
constexpr size_t kCTildeBytes = 48;  // lambda / 4
constexpr size_t kZPolyBytes = 640;  // 256 coefficients of 20 bits
constexpr size_t kW1Bytes = kK * 128;

static_assert(kCTildeBytes + kL * kZPolyBytes + kOmega + kK == kSignatureBytes);
static_assert(32 + kK * 320 == kPublicKeyBytes);
static_assert(32 + 32 + 64 + (kL + kK) * 128 + kK * 416 == kPrivateKeyBytes);

// ---- Arithmetic modulo q, in Montgomery form with R = 2^32 ----

constexpr uint32_t inverse_of_q_mod_2_32() {
  uint32_t x = static_cast<uint32_t>(kQ);  // right to 3 bits; each step doubles them
  for (int i = 0; i < 4; ++i) x *= 2u - static_cast<uint32_t>(kQ) * x;
  return x;
}
constexpr uint32_t kQInv = inverse_of_q_mod_2_32();
static_assert(static_cast<uint32_t>(kQ) * kQInv == 1u);

constexpr uint64_t pow_mod(uint64_t b, uint64_t e) {
  uint64_t r = 1;
  b %= kQ;
  while (e) {
    if (e & 1) r = r * b % kQ;
    b = b * b % kQ;
    e >>= 1;
  }
  return r;
}

// a * 2^-32 mod q, in (-q, q), for |a| < 2^31 * q.
inline int32_t mont_reduce(int64_t a) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * kQInv);
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

// A representative of a mod q with absolute value below q, for |a| < 2^31 - 2^22.
inline int32_t reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// (-q, q) to [0, q), without a branch.
inline int32_t caddq(int32_t a) { return a + ((a >> 31) & kQ); }

// [0, q) to the centred representative in [-(q-1)/2, (q-1)/2].
inline int32_t centre(int32_t a) { return a - ((((kQ - 1) / 2 - a) >> 31) & kQ); }

// The NTT's twiddle factors zeta^brv8(k) with zeta = 1753, in Montgomery form
// and centred.
struct Zetas {
  int32_t v[kN];
};
constexpr Zetas make_zetas() {
  Zetas z{};
  for (int k = 0; k < kN; ++k) {
    int rev = 0;
    for (int b = 0; b < 8; ++b) rev |= ((k >> b) & 1) << (7 - b);
    const uint64_t m = (pow_mod(1753, static_cast<uint64_t>(rev)) << 32) % kQ;
    z.v[k] = static_cast<int32_t>(m > kQ / 2 ? static_cast<int64_t>(m) - kQ : static_cast<int64_t>(m));
  }
  return z;
}
constexpr Zetas kZetas = make_zetas();
// 256^-1 * 2^64 mod q: undoes the transform's factor 256 and the Montgomery
// factor of the products that precede the inverse transform.
constexpr int64_t kInvNttScale =
    static_cast<int64_t>(pow_mod(256, kQ - 2) * ((static_cast<uint64_t>(1) << 32) % kQ) % kQ *
                         ((static_cast<uint64_t>(1) << 32) % kQ) % kQ);

struct Poly {
  int32_t c[kN];
};
using VecL = std::array<Poly, kL>;
using VecK = std::array<Poly, kK>;
using Matrix = std::array<VecL, kK>;  // A-hat[row][column], in the NTT domain

// Input coefficients below q in absolute value; output below 9q.
void ntt(Poly& p) {
  int32_t* a = p.c;
  int m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int64_t z = kZetas.v[++m];
      for (int j = start; j < start + len; ++j) {
        const int32_t t = mont_reduce(z * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// The inverse transform of a product of Montgomery multiplications; input
// coefficients below 2^31 - 2^22 in absolute value, output in (-q, q) and out
// of the Montgomery domain.
void invntt(Poly& p) {
  int32_t* a = p.c;
  for (int i = 0; i < kN; ++i) a[i] = reduce32(a[i]);
  int m = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const int64_t z = -static_cast<int64_t>(kZetas.v[--m]);
      for (int j = start; j < start + len; ++j) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = mont_reduce(z * (t - a[j + len]));
      }
    }
  }
  for (int i = 0; i < kN; ++i) a[i] = mont_reduce(kInvNttScale * a[i]);
}

// acc += a o b (Montgomery products, each in (-q, q)).
inline void pointwise_acc(Poly& acc, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) acc.c[i] += mont_reduce(static_cast<int64_t>(a.c[i]) * b.c[i]);
}

// Whether any centred coefficient has absolute value >= bound, without a
// branch on the coefficients.
bool norm_reaches(const Poly& p, int32_t bound) {
  int32_t over = 0;
  for (int i = 0; i < kN; ++i) {
    const int32_t a = p.c[i];
    const int32_t mask = a >> 31;
    const int32_t abs = (a ^ mask) - mask;
    over |= (bound - 1 - abs);
  }
  return over < 0;
}

// ---- Rounding ----

// Power2Round on r in [0, q): r = r1 * 2^d + r0 with r0 in (-2^(d-1), 2^(d-1)].
inline void power2round(int32_t r, int32_t& r1, int32_t& r0) {
  r1 = (r + (1 << (kD - 1)) - 1) >> kD;
  r0 = r - (r1 << kD);
}

// Decompose on r in [0, q): r = r1 * 2 gamma2 + r0 with r0 in (-gamma2, gamma2],
// except that r1 = 16 wraps to 0 with r0 one less.
inline void decompose(int32_t r, int32_t& r1, int32_t& r0) {
  r1 = (r + kGamma2 - 1) / (2 * kGamma2);
  r0 = r - r1 * 2 * kGamma2;
  const int32_t wrap = (15 - r1) >> 31;  // -1 when r1 == 16
  r1 &= ~wrap;
  r0 += wrap;
}

inline int32_t high_bits(int32_t r) {
  int32_t r1, r0;
  decompose(r, r1, r0);
  return r1;
}

inline int32_t use_hint(bool h, int32_t r) {
  int32_t r1, r0;
  decompose(r, r1, r0);
  if (!h) return r1;
  return r0 > 0 ? (r1 + 1) & 15 : (r1 + 15) & 15;
}

// ---- Bit packing (coefficient i takes bits [i*bits, (i+1)*bits), low first) ----

template <int kBits>
void pack(const uint32_t* v, uint8_t* out) {
  uint64_t acc = 0;
  int n = 0;
  size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<uint64_t>(v[i]) << n;
    n += kBits;
    while (n >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      n -= 8;
    }
  }
}

template <int kBits>
void unpack(const uint8_t* in, uint32_t* v) {
  uint64_t acc = 0;
  int n = 0;
  size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    while (n < kBits) {
      acc |= static_cast<uint64_t>(in[o++]) << n;
      n += 8;
    }
    v[i] = static_cast<uint32_t>(acc & ((uint64_t{1} << kBits) - 1));
    acc >>= kBits;
    n -= kBits;
  }
}

// BitPack(w, a, b) stores b - w in bitlen(a + b) bits.
template <int kBits>
void pack_offset(const Poly& p, int32_t b, uint8_t* out) {
  uint32_t v[kN];
  for (int i = 0; i < kN; ++i) v[i] = static_cast<uint32_t>(b - p.c[i]);
  pack<kBits>(v, out);
  secure_wipe(v, sizeof v);
}

template <int kBits>
void unpack_offset(const uint8_t* in, int32_t b, Poly& p) {
  uint32_t v[kN];
  unpack<kBits>(in, v);
  for (int i = 0; i < kN; ++i) p.c[i] = b - static_cast<int32_t>(v[i]);
  secure_wipe(v, sizeof v);
}

void w1_encode(const VecK& w1, uint8_t out[kW1Bytes]) {
  for (int i = 0; i < kK; ++i) {
    uint32_t v[kN];
    for (int j = 0; j < kN; ++j) v[j] = static_cast<uint32_t>(w1[i].c[j]);
    pack<4>(v, out + i * 128);
  }
}

// ---- Sampling ----

// RejNTTPoly: coefficients of A-hat straight from SHAKE128, three bytes each.
void rej_ntt_poly(const uint8_t rho[32], uint8_t s, uint8_t r, Poly& out) {
  sha3::Shake128 g;
  const uint8_t suffix[2] = {s, r};
  g.absorb({rho, 32});
  g.absorb(suffix);
  uint8_t buf[sha3::Shake128::kRate];  // a whole number of three-byte groups
  int j = 0;
  while (j < kN) {
    g.squeeze(buf);
    for (size_t i = 0; i + 3 <= sizeof buf && j < kN; i += 3) {
      const int32_t z = buf[i] | (buf[i + 1] << 8) | ((buf[i + 2] & 0x7f) << 16);
      if (z < kQ) out.c[j++] = z;
    }
  }
}

void expand_a(const uint8_t rho[32], Matrix& a) {
  for (int r = 0; r < kK; ++r)
    for (int s = 0; s < kL; ++s) rej_ntt_poly(rho, static_cast<uint8_t>(s), static_cast<uint8_t>(r), a[r][s]);
}

// RejBoundedPoly for eta = 4: half-bytes below 9 give 4 - b. Which half-bytes
// are rejected is the only thing that depends on the secret seed's stream, as
// in the standard's algorithm.
void rej_bounded_poly(const uint8_t rho_prime[64], uint16_t index, Poly& out) {
  sha3::Shake256 h;
  const uint8_t suffix[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
  h.absorb({rho_prime, 64});
  h.absorb(suffix);
  uint8_t buf[sha3::Shake256::kRate];
  int j = 0;
  while (j < kN) {
    h.squeeze(buf);
    for (size_t i = 0; i < sizeof buf && j < kN; ++i) {
      const int32_t z0 = buf[i] & 15, z1 = buf[i] >> 4;
      if (z0 < 9) out.c[j++] = kEta - z0;
      if (z1 < 9 && j < kN) out.c[j++] = kEta - z1;
    }
  }
  secure_wipe(buf, sizeof buf);
}

// ExpandMask: y[r] from SHAKE256(rho'' || kappa + r), 20 bits per coefficient.
void expand_mask(const uint8_t rho2[64], int kappa, VecL& y) {
  uint8_t buf[kZPolyBytes];
  for (int r = 0; r < kL; ++r) {
    const int n = kappa + r;
    const uint8_t suffix[2] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    sha3::Shake256 h;
    h.absorb({rho2, 64});
    h.absorb(suffix);
    h.squeeze(buf);
    unpack_offset<20>(buf, kGamma1, y[r]);
  }
  secure_wipe(buf, sizeof buf);
}

// SampleInBall: tau coefficients of +-1, placed by a Fisher-Yates pass driven
// by SHAKE256(c~). c~ is part of the signature, so nothing here is secret.
void sample_in_ball(const uint8_t* ctilde, Poly& c) {
  sha3::Shake256 h;
  h.absorb({ctilde, kCTildeBytes});
  uint8_t buf[sha3::Shake256::kRate];
  h.squeeze(buf);
  uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= static_cast<uint64_t>(buf[i]) << (8 * i);
  size_t pos = 8;
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - kTau; i < kN; ++i) {
    int j;
    do {
      if (pos == sizeof buf) {
        h.squeeze(buf);
        pos = 0;
      }
      j = buf[pos++];
    } while (j > i);
    c.c[i] = c.c[j];
    c.c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
}

void shake256_parts(std::initializer_list<std::span<const uint8_t>> parts, std::span<uint8_t> out) {
  sha3::Shake256 h;
  for (auto p : parts) h.absorb(p);
  h.squeeze(out);
}

}  // namespace

// ---- Prepared keys ----

struct PublicKey::Data {
  uint8_t rho[32];
  Poly t1[kK];
  Matrix a;
  VecK t1_hat;  // NTT(t1 * 2^d)
  std::array<uint8_t, kTrBytes> tr;
};

struct PrivateKey::Data {
  uint8_t rho[32];
  uint8_t key[32];
  uint8_t tr[kTrBytes];
  VecL s1;
  VecK s2;
  VecK t0;
  VecL s1_hat;
  VecK s2_hat;
  VecK t0_hat;
  Matrix a;
  ~Data() { secure_wipe(this, sizeof *this); }
};

struct Access {
  static const PublicKey::Data& of(const PublicKey& k) { return *k.d_; }
  static const PrivateKey::Data& of(const PrivateKey& k) { return *k.d_; }
  static PublicKey make(std::shared_ptr<const PublicKey::Data> d) { return PublicKey(std::move(d)); }
  static PrivateKey make(std::unique_ptr<PrivateKey::Data> d) { return PrivateKey(std::move(d)); }
};

namespace {

// Fills the NTT forms of a private key from its plain vectors.
void prepare_private(PrivateKey::Data& d) {
  expand_a(d.rho, d.a);
  for (int i = 0; i < kL; ++i) {
    d.s1_hat[i] = d.s1[i];
    ntt(d.s1_hat[i]);
  }
  for (int i = 0; i < kK; ++i) {
    d.s2_hat[i] = d.s2[i];
    ntt(d.s2_hat[i]);
    d.t0_hat[i] = d.t0[i];
    ntt(d.t0_hat[i]);
  }
}

std::shared_ptr<const PublicKey::Data> prepare_public(std::span<const uint8_t, kPublicKeyBytes> bytes) {
  auto d = std::make_shared<PublicKey::Data>();
  std::memcpy(d->rho, bytes.data(), 32);
  for (int i = 0; i < kK; ++i) {
    uint32_t v[kN];
    unpack<10>(bytes.data() + 32 + i * 320, v);
    for (int j = 0; j < kN; ++j) {
      d->t1[i].c[j] = static_cast<int32_t>(v[j]);
      d->t1_hat[i].c[j] = static_cast<int32_t>(v[j]) << kD;
    }
    ntt(d->t1_hat[i]);
  }
  expand_a(d->rho, d->a);
  shake256_parts({bytes}, d->tr);
  return d;
}

void encode_public(const PublicKey::Data& d, uint8_t* out) {
  std::memcpy(out, d.rho, 32);
  for (int i = 0; i < kK; ++i) {
    uint32_t v[kN];
    for (int j = 0; j < kN; ++j) v[j] = static_cast<uint32_t>(d.t1[i].c[j]);
    pack<10>(v, out + 32 + i * 320);
  }
}

// The signing loop of Sign_internal from mu on. Rejections reveal only which
// attempt succeeded, as the standard's loop does; the norm checks themselves
// do not branch on coefficients.
Signature sign_core(const PrivateKey::Data& sk, const uint8_t mu[kMuBytes], const uint8_t rnd[kRndBytes]) {
  struct Work {
    uint8_t rho2[64];
    VecL y, z;
    Poly cs;
    VecK w, r, ct0;
    Poly c, r0;
    uint8_t h[kK][kN];
  };
  auto work = std::make_unique<Work>();
  Work& s = *work;
  shake256_parts({{sk.key, 32}, {rnd, kRndBytes}, {mu, kMuBytes}}, s.rho2);

  Signature sig{};
  for (int kappa = 0;; kappa += kL) {
    expand_mask(s.rho2, kappa, s.y);
    for (int j = 0; j < kL; ++j) {
      s.z[j] = s.y[j];
      ntt(s.z[j]);
    }
    VecK w1;
    for (int i = 0; i < kK; ++i) {
      Poly& wi = s.w[i];
      std::memset(wi.c, 0, sizeof wi.c);
      for (int j = 0; j < kL; ++j) pointwise_acc(wi, sk.a[i][j], s.z[j]);
      invntt(wi);
      for (int n = 0; n < kN; ++n) {
        wi.c[n] = caddq(wi.c[n]);
        w1[i].c[n] = high_bits(wi.c[n]);
      }
    }
    uint8_t w1_bytes[kW1Bytes];
    w1_encode(w1, w1_bytes);
    uint8_t* ctilde = sig.data();
    shake256_parts({{mu, kMuBytes}, w1_bytes}, {ctilde, kCTildeBytes});

    Poly& c_hat = s.c;
    sample_in_ball(ctilde, c_hat);
    ntt(c_hat);

    bool reject = false;
    for (int j = 0; j < kL; ++j) {
      std::memset(s.cs.c, 0, sizeof s.cs.c);
      pointwise_acc(s.cs, c_hat, sk.s1_hat[j]);
      invntt(s.cs);
      for (int n = 0; n < kN; ++n) s.z[j].c[n] = centre(caddq(reduce32(s.y[j].c[n] + s.cs.c[n])));
      reject |= norm_reaches(s.z[j], kGamma1 - kBeta);
    }
    // r = w - c s2; its low bits must stay clear of the rounding boundary.
    for (int i = 0; i < kK; ++i) {
      std::memset(s.cs.c, 0, sizeof s.cs.c);
      pointwise_acc(s.cs, c_hat, sk.s2_hat[i]);
      invntt(s.cs);
      for (int n = 0; n < kN; ++n) {
        s.r[i].c[n] = caddq(reduce32(s.w[i].c[n] - s.cs.c[n]));
        int32_t hi;
        decompose(s.r[i].c[n], hi, s.r0.c[n]);
      }
      reject |= norm_reaches(s.r0, kGamma2 - kBeta);
    }
    if (reject) continue;

    for (int i = 0; i < kK; ++i) {
      std::memset(s.ct0[i].c, 0, sizeof s.ct0[i].c);
      pointwise_acc(s.ct0[i], c_hat, sk.t0_hat[i]);
      invntt(s.ct0[i]);
      for (int n = 0; n < kN; ++n) s.ct0[i].c[n] = centre(caddq(s.ct0[i].c[n]));
      reject |= norm_reaches(s.ct0[i], kGamma2);
    }
    if (reject) continue;

    // h = MakeHint(-ct0, w - cs2 + ct0): where adding ct0 moves the high bits.
    // Counted without branches; the positions are looked at only once the
    // signature is accepted and they become public.
    int count = 0;
    for (int i = 0; i < kK; ++i) {
      for (int n = 0; n < kN; ++n) {
        const int32_t moved = caddq(reduce32(s.r[i].c[n] + s.ct0[i].c[n]));
        const int32_t differ = high_bits(moved) ^ high_bits(s.r[i].c[n]);
        s.h[i][n] = static_cast<uint8_t>((differ | -differ) >> 31 & 1);
        count += s.h[i][n];
      }
    }
    if (count > kOmega) continue;
    uint8_t* hint = sig.data() + kCTildeBytes + kL * kZPolyBytes;
    std::memset(hint, 0, kOmega + kK);
    int index = 0;
    for (int i = 0; i < kK; ++i) {
      for (int n = 0; n < kN; ++n)
        if (s.h[i][n]) hint[index++] = static_cast<uint8_t>(n);
      hint[kOmega + i] = static_cast<uint8_t>(index);
    }

    for (int j = 0; j < kL; ++j) pack_offset<20>(s.z[j], kGamma1, sig.data() + kCTildeBytes + j * kZPolyBytes);
    secure_wipe(&s, sizeof s);
    return sig;
  }
}

// sigDecode with the hint rules, refusing any z coefficient whose absolute
// value reaches gamma1 - beta (such a signature can never verify).
bool sig_decode(std::span<const uint8_t> sig, VecL& z, bool h[kK][kN]) {
  if (sig.size() != kSignatureBytes) return false;
  for (int j = 0; j < kL; ++j) {
    unpack_offset<20>(sig.data() + kCTildeBytes + j * kZPolyBytes, kGamma1, z[j]);
    if (norm_reaches(z[j], kGamma1 - kBeta)) return false;
  }
  const uint8_t* y = sig.data() + kCTildeBytes + kL * kZPolyBytes;
  std::memset(h, 0, sizeof(bool) * kK * kN);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int limit = y[kOmega + i];
    if (limit < index || limit > kOmega) return false;
    const int first = index;
    for (; index < limit; ++index) {
      if (index > first && y[index - 1] >= y[index]) return false;
      h[i][y[index]] = true;
    }
  }
  for (int i = index; i < kOmega; ++i)
    if (y[i] != 0) return false;
  return true;
}

Status verify_core(const PublicKey::Data& pk, const uint8_t mu[kMuBytes], std::span<const uint8_t> sig) {
  VecL z;
  bool h[kK][kN];
  if (!sig_decode(sig, z, h)) return Error("ml-dsa signature: invalid encoding");
  const uint8_t* ctilde = sig.data();
  Poly c_hat;
  sample_in_ball(ctilde, c_hat);
  ntt(c_hat);
  for (int j = 0; j < kL; ++j) ntt(z[j]);
  VecK w1;
  for (int i = 0; i < kK; ++i) {
    Poly acc{};
    for (int j = 0; j < kL; ++j) pointwise_acc(acc, pk.a[i][j], z[j]);
    Poly ct1{};
    pointwise_acc(ct1, c_hat, pk.t1_hat[i]);
    for (int n = 0; n < kN; ++n) acc.c[n] -= ct1.c[n];
    invntt(acc);
    for (int n = 0; n < kN; ++n) w1[i].c[n] = use_hint(h[i][n], caddq(acc.c[n]));
  }
  uint8_t w1_bytes[kW1Bytes];
  w1_encode(w1, w1_bytes);
  uint8_t check[kCTildeBytes];
  shake256_parts({{mu, kMuBytes}, w1_bytes}, check);
  if (std::memcmp(check, ctilde, kCTildeBytes) != 0) return Error("ml-dsa signature verification failed");
  return ok_status();
}

Result<Mu> external_mu(std::span<const uint8_t> tr, std::span<const uint8_t> message,
                       std::span<const uint8_t> context) {
  if (context.size() > kMaxContextBytes) return Error("ml-dsa context must be at most 255 bytes");
  const uint8_t prefix[2] = {0, static_cast<uint8_t>(context.size())};
  Mu mu;
  shake256_parts({tr, prefix, context, message}, mu);
  return mu;
}

}  // namespace

// ---- Public interface ----

PublicKey PublicKey::decode(std::span<const uint8_t, kPublicKeyBytes> bytes) { return PublicKey(prepare_public(bytes)); }

Result<PublicKey> PublicKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kPublicKeyBytes) return Error::fmt("ml-dsa public key must be {} bytes", kPublicKeyBytes);
  return decode(bytes.first<kPublicKeyBytes>());
}

std::array<uint8_t, kPublicKeyBytes> PublicKey::encode() const {
  std::array<uint8_t, kPublicKeyBytes> out;
  encode_public(*d_, out.data());
  return out;
}

const std::array<uint8_t, kTrBytes>& PublicKey::tr() const { return d_->tr; }

PrivateKey::PrivateKey(std::unique_ptr<Data> d) : d_(std::move(d)) {}
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

Result<PrivateKey> PrivateKey::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() != kPrivateKeyBytes) return Error::fmt("ml-dsa private key must be {} bytes", kPrivateKeyBytes);
  auto d = std::make_unique<Data>();
  const uint8_t* p = bytes.data();
  std::memcpy(d->rho, p, 32);
  std::memcpy(d->key, p + 32, 32);
  std::memcpy(d->tr, p + 64, kTrBytes);
  p += 128;
  for (int i = 0; i < kL; ++i, p += 128) unpack_offset<4>(p, kEta, d->s1[i]);
  for (int i = 0; i < kK; ++i, p += 128) unpack_offset<4>(p, kEta, d->s2[i]);
  for (int i = 0; i < kK; ++i, p += 416) unpack_offset<13>(p, 1 << (kD - 1), d->t0[i]);
  prepare_private(*d);
  return PrivateKey(std::move(d));
}

SecretBytes PrivateKey::encode() const {
  SecretBytes out(kPrivateKeyBytes);
  uint8_t* p = out.data();
  std::memcpy(p, d_->rho, 32);
  std::memcpy(p + 32, d_->key, 32);
  std::memcpy(p + 64, d_->tr, kTrBytes);
  p += 128;
  for (int i = 0; i < kL; ++i, p += 128) pack_offset<4>(d_->s1[i], kEta, p);
  for (int i = 0; i < kK; ++i, p += 128) pack_offset<4>(d_->s2[i], kEta, p);
  for (int i = 0; i < kK; ++i, p += 416) pack_offset<13>(d_->t0[i], 1 << (kD - 1), p);
  return out;
}

KeyPair keygen(std::span<const uint8_t, kSeedBytes> xi) {
  // (rho, rho', K) = H(xi || k || l, 128)
  uint8_t expanded[128];
  const uint8_t dims[2] = {kK, kL};
  shake256_parts({xi, dims}, expanded);
  auto sk = std::make_unique<PrivateKey::Data>();
  std::memcpy(sk->rho, expanded, 32);
  std::memcpy(sk->key, expanded + 96, 32);
  for (int r = 0; r < kL; ++r) rej_bounded_poly(expanded + 32, static_cast<uint16_t>(r), sk->s1[r]);
  for (int r = 0; r < kK; ++r) rej_bounded_poly(expanded + 32, static_cast<uint16_t>(r + kL), sk->s2[r]);
  secure_wipe(expanded, sizeof expanded);
  prepare_private(*sk);

  // t = NTT^-1(A-hat o NTT(s1)) + s2 = t1 * 2^d + t0
  auto pk = std::make_shared<PublicKey::Data>();
  std::memcpy(pk->rho, sk->rho, 32);
  pk->a = sk->a;
  for (int i = 0; i < kK; ++i) {
    Poly t{};
    for (int j = 0; j < kL; ++j) pointwise_acc(t, sk->a[i][j], sk->s1_hat[j]);
    invntt(t);
    for (int n = 0; n < kN; ++n) {
      power2round(caddq(reduce32(t.c[n] + sk->s2[i].c[n])), pk->t1[i].c[n], sk->t0[i].c[n]);
      pk->t1_hat[i].c[n] = pk->t1[i].c[n] << kD;
    }
    secure_wipe(&t, sizeof t);
    sk->t0_hat[i] = sk->t0[i];
    ntt(sk->t0_hat[i]);
    ntt(pk->t1_hat[i]);
  }
  uint8_t pk_bytes[kPublicKeyBytes];
  encode_public(*pk, pk_bytes);
  shake256_parts({pk_bytes}, pk->tr);
  std::memcpy(sk->tr, pk->tr.data(), kTrBytes);
  return KeyPair{Access::make(std::move(sk)), Access::make(std::move(pk))};
}

Mu mu_internal(const PublicKey& pk, std::span<const uint8_t> message) {
  Mu mu;
  shake256_parts({pk.tr(), message}, mu);
  return mu;
}

Result<Mu> mu_external(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> context) {
  return external_mu(pk.tr(), message, context);
}

Result<Signature> sign(const PrivateKey& sk, std::span<const uint8_t> message, std::span<const uint8_t> context,
                       const Rnd& rnd) {
  const auto& d = Access::of(sk);
  Mu mu = BRIMLO_TRY(external_mu(d.tr, message, context));
  return sign_core(d, mu.data(), rnd.data());
}

Signature sign_internal(const PrivateKey& sk, std::span<const uint8_t> message, const Rnd& rnd) {
  const auto& d = Access::of(sk);
  Mu mu;
  shake256_parts({d.tr, message}, mu);
  return sign_core(d, mu.data(), rnd.data());
}

Signature sign_mu(const PrivateKey& sk, const Mu& mu, const Rnd& rnd) {
  return sign_core(Access::of(sk), mu.data(), rnd.data());
}

Status verify(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> context,
              std::span<const uint8_t> signature) {
  Mu mu = BRIMLO_TRY(mu_external(pk, message, context));
  return verify_core(Access::of(pk), mu.data(), signature);
}

Status verify_internal(const PublicKey& pk, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  return verify_core(Access::of(pk), mu_internal(pk, message).data(), signature);
}

Status verify_mu(const PublicKey& pk, const Mu& mu, std::span<const uint8_t> signature) {
  return verify_core(Access::of(pk), mu.data(), signature);
}

}  // namespace brimlo::mldsa
