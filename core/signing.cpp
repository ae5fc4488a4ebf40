#include "core/signing.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env/random.h"

namespace brimlo::crypto {
namespace {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fprintf(stderr, "fatal: libsodium could not be initialised\n");
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Whether 32 bytes decode to a point of edwards25519 by RFC 8032's rules:
// y below p, x^2 = (y^2 - 1) / (d y^2 + 1) a square, and no sign bit on x = 0.
// Any point is accepted, small-order and mixed-order ones included; libsodium's
// own point checks refuse those, so the curve equation is solved here. Only
// public bytes pass through this, so variable time is fine.
bool ed25519_point_decodes(const std::array<uint8_t, 32>& enc) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  auto bn = [] { return BnPtr(BN_new()); };
  BnPtr p = bn(), y = bn(), d = bn(), t = bn(), u = bn(), v = bn(), one = bn(), e = bn();
  if (!ctx || !p || !y || !d || !t || !u || !v || !one || !e) std::abort();
  const int sign = enc[31] >> 7;
  uint8_t be[32];
  for (int i = 0; i < 32; ++i) be[i] = enc[31 - i];
  be[0] &= 0x7f;
  BN_bin2bn(be, 32, y.get());
  BN_one(one.get());
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get());
  BN_mul_word(d.get(), 121665);
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());                    // y^2
  BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());         // y^2 - 1
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());           // d y^2
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());         // d y^2 + 1 (never 0: d is no square)
  BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get());
  BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get());           // x^2
  if (BN_is_zero(t.get())) return sign == 0;
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(u.get(), t.get(), e.get(), p.get(), ctx.get());           // Euler's criterion
  return BN_is_one(u.get());
}

}  // namespace

// ---- Signing keys ----

struct SigningKey::MlDsaPart {
  std::array<uint8_t, 32> seed;
  mldsa::KeyPair keys;
  explicit MlDsaPart(std::span<const uint8_t, 32> xi) : keys(mldsa::keygen(xi)) {
    std::copy(xi.begin(), xi.end(), seed.begin());
  }
  ~MlDsaPart() { secure_wipe(seed.data(), seed.size()); }
};

SigningKey::SigningKey(std::span<const uint8_t, 32> ed_seed, const uint8_t* pq_seed) {
  ensure_sodium();
  std::copy(ed_seed.begin(), ed_seed.end(), ed_seed_.begin());
  uint8_t expanded[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(ed_public_.data(), expanded, ed_seed_.data());
  secure_wipe(expanded, sizeof expanded);
  if (pq_seed) pq_ = std::make_unique<MlDsaPart>(std::span<const uint8_t, 32>(pq_seed, 32));
}

SigningKey::SigningKey(SigningKey&& o) noexcept
    : ed_seed_(o.ed_seed_), ed_public_(o.ed_public_), pq_(std::move(o.pq_)) {
  secure_wipe(o.ed_seed_.data(), o.ed_seed_.size());
}

SigningKey::~SigningKey() { secure_wipe(ed_seed_.data(), ed_seed_.size()); }

SigningKey SigningKey::generate() {
  std::array<uint8_t, 32> ed_seed, pq_seed;
  env::fill_random(ed_seed);
  env::fill_random(pq_seed);
  SigningKey key(ed_seed, pq_seed.data());
  secure_wipe(ed_seed.data(), ed_seed.size());
  secure_wipe(pq_seed.data(), pq_seed.size());
  return key;
}

Result<SigningKey> SigningKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() == 32) return SigningKey(bytes.first<32>(), nullptr);
  if (bytes.size() == 64) return SigningKey(bytes.first<32>(), bytes.data() + 32);
  return Error::fmt("signing key must be 32 (legacy) or 64 bytes, got {}", bytes.size());
}

SecretBytes SigningKey::to_bytes() const {
  SecretBytes out;
  out.reserve(pq_ ? 64 : 32);
  out.append(ed_seed_);
  if (pq_) out.append(pq_->seed);
  return out;
}

std::array<uint8_t, kEd25519SignatureBytes> SigningKey::sign_ed25519(std::span<const uint8_t> message) const {
  // libsodium's secret key form is the seed followed by the public key; it
  // expands the seed again for each signature.
  uint8_t sk[crypto_sign_SECRETKEYBYTES];
  std::memcpy(sk, ed_seed_.data(), 32);
  std::memcpy(sk + 32, ed_public_.data(), 32);
  std::array<uint8_t, kEd25519SignatureBytes> sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk);
  secure_wipe(sk, sizeof sk);
  return sig;
}

std::vector<uint8_t> SigningKey::sign(std::span<const uint8_t> message) const {
  auto ed = sign_ed25519(message);
  std::vector<uint8_t> out(ed.begin(), ed.end());
  if (!pq_) return out;
  // Pure ML-DSA with the empty context, deterministic (rnd all zeros); the
  // empty context cannot fail.
  auto pq = mldsa::sign(pq_->keys.private_key, message, {}, mldsa::Rnd{}).value();
  out.insert(out.end(), pq.begin(), pq.end());
  return out;
}

VerifyingKey SigningKey::verifying_key() const {
  std::optional<mldsa::PublicKey> pq;
  if (pq_) pq = pq_->keys.public_key;
  return VerifyingKey(ed_public_, std::move(pq));
}

// ---- Verifying keys ----

Result<VerifyingKey> VerifyingKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32 && bytes.size() != kHybridVerifyingKeyBytes)
    return Error::fmt("public key must be 32 (legacy) or {} bytes, got {}", kHybridVerifyingKeyBytes, bytes.size());
  ensure_sodium();
  std::array<uint8_t, 32> ed;
  std::copy_n(bytes.begin(), 32, ed.begin());
  if (!ed25519_point_decodes(ed)) return Error("public key: point does not decompress");
  std::optional<mldsa::PublicKey> pq;
  if (bytes.size() == kHybridVerifyingKeyBytes)
    pq = mldsa::PublicKey::decode(bytes.subspan(32).first<mldsa::kPublicKeyBytes>());
  return VerifyingKey(ed, std::move(pq));
}

std::vector<uint8_t> VerifyingKey::to_bytes() const {
  std::vector<uint8_t> out(ed_.begin(), ed_.end());
  if (pq_) {
    auto pq = pq_->encode();
    out.insert(out.end(), pq.begin(), pq.end());
  }
  return out;
}

Status VerifyingKey::verify_ed(std::span<const uint8_t, kEd25519SignatureBytes> signature,
                               std::span<const uint8_t> message) const {
  // libsodium's verification is the strict one: it refuses a non-canonical S
  // and a small-order R or A, and compares [S]B - [k]A with R without the
  // cofactor. Keys reach here only after decoding as canonical points.
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), ed_.data()) != 0)
    return Error("ed25519 signature verification failed");
  return ok_status();
}

Status VerifyingKey::verify_ed25519(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
  if (signature.size() != kEd25519SignatureBytes) return Error("signature must be 64 bytes");
  return verify_ed(signature.first<kEd25519SignatureBytes>(), message);
}

Status VerifyingKey::verify(std::string_view algorithm, std::span<const uint8_t> message,
                            std::span<const uint8_t> signature) const {
  if (algorithm == kAlgEd25519) {
    if (pq_) return Error("device has a post-quantum key; an Ed25519-only signature is not accepted");
    return verify_ed25519(message, signature);
  }
  if (algorithm == kAlgHybrid) {
    if (!pq_) return Error("legacy device key cannot verify a hybrid signature");
    if (signature.size() != kHybridSignatureBytes)
      return Error::fmt("hybrid signature must be {} bytes", kHybridSignatureBytes);
    BRIMLO_TRY(verify_ed(signature.first<kEd25519SignatureBytes>(), message));
    return mldsa::verify(*pq_, message, {}, signature.subspan(kEd25519SignatureBytes));
  }
  return Error::fmt("unsupported signature algorithm {}", algorithm);
}

}  // namespace brimlo::crypto
