#include "core/kem.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/env/random.h"

namespace brimlo::kem {
namespace {

std::atomic<uint64_t> g_key_operations{0};

void count_key_operation() { g_key_operations.fetch_add(1, std::memory_order_relaxed); }

// libsodium must be initialised once before use; later calls are no-ops.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

void put_part(SecretBytes& out, std::span<const uint8_t> part) {
  uint32_t n = static_cast<uint32_t>(part.size());
  uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 24)};
  out.append(len);
  out.append(part);
}

}  // namespace

// ---- internal ----

namespace internal {

std::string combine_context() { return fmt::format("{}/hybrid-kem/{}", crypto::kFormat0, kAlgorithm); }

SecretBytes combine_material(std::span<const uint8_t> x25519_shared, std::span<const uint8_t> mlkem_shared,
                             std::span<const uint8_t> ciphertext, std::span<const uint8_t> encaps_key) {
  SecretBytes material;
  // Allocated once at its final size, so no unwiped copy is left by growth.
  material.reserve(16 + x25519_shared.size() + mlkem_shared.size() + ciphertext.size() + encaps_key.size());
  put_part(material, x25519_shared);
  put_part(material, mlkem_shared);
  put_part(material, ciphertext);
  put_part(material, encaps_key);
  return material;
}

std::array<uint8_t, 32> x25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> point) {
  ensure_sodium();
  count_key_operation();
  std::array<uint8_t, 32> out;
  // libsodium returns -1 exactly when the result is the all-zero value, that is
  // when the peer key has small order (it may then leave `out` unwritten). That
  // value is used as computed: the combiner still binds the ML-KEM half. The
  // branch depends on the peer's public key only.
  if (crypto_scalarmult_curve25519(out.data(), scalar.data(), point.data()) != 0) out.fill(0);
  return out;
}

uint64_t key_operations() { return g_key_operations.load(std::memory_order_relaxed); }

}  // namespace internal

crypto::SecretKey combine(std::span<const uint8_t> x25519_shared, std::span<const uint8_t> mlkem_shared,
                          std::span<const uint8_t> ciphertext, std::span<const uint8_t> encaps_key) {
  SecretBytes material = internal::combine_material(x25519_shared, mlkem_shared, ciphertext, encaps_key);
  std::array<uint8_t, 32> out;
  crypto::blake3_derive(internal::combine_context(), material.span(), out);
  crypto::SecretKey key(out);
  secure_wipe(out.data(), out.size());
  return key;  // `material` is wiped over its whole allocation as it is dropped
}

// ---- DecapsKey ----

DecapsKey DecapsKey::generate() {
  std::array<uint8_t, kDecapsKeyBytes> b;
  env::fill_random(std::span(b).first<32>());  // the X25519 secret, kept unclamped
  env::fill_random(std::span(b).subspan<32>());  // the ML-KEM-768 seed d ‖ z
  DecapsKey k(b);
  secure_wipe(b.data(), b.size());
  return k;
}

Result<DecapsKey> DecapsKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kDecapsKeyBytes) return Error::fmt("decapsulation key must be {} bytes", kDecapsKeyBytes);
  std::array<uint8_t, kDecapsKeyBytes> b;
  std::memcpy(b.data(), bytes.data(), b.size());
  DecapsKey k(b);
  secure_wipe(b.data(), b.size());
  return k;
}

SecretBytes DecapsKey::to_bytes() const { return SecretBytes(std::span<const uint8_t>(b_)); }

SecretBytes DecapsKey::pq() const {
  count_key_operation();
  SecretBytes dk(mlkem::kDecapsKeyBytes);
  std::array<uint8_t, mlkem::kEncapsKeyBytes> ek;
  mlkem::keygen_internal(seed_d(), seed_z(), ek, dk.span().first<mlkem::kDecapsKeyBytes>());
  return dk;
}

EncapsKey DecapsKey::public_from_expanded(std::span<const uint8_t, mlkem::kDecapsKeyBytes> dk) const {
  ensure_sodium();
  count_key_operation();
  EncapsKey pk;
  // X25519(clamped secret, 9); libsodium clamps, and a clamped scalar never gives zero.
  crypto_scalarmult_curve25519_base(pk.b_.data(), x25519_secret().data());
  // The expanded key holds ek at bytes 1152..2335 (FIPS 203, algorithm 16).
  std::memcpy(pk.b_.data() + kX25519Bytes, dk.data() + 1152, mlkem::kEncapsKeyBytes);
  return pk;
}

EncapsKey DecapsKey::public_key() const {
  SecretBytes dk = pq();
  return public_from_expanded(dk.span().first<mlkem::kDecapsKeyBytes>());
}

Result<crypto::SecretKey> DecapsKey::decapsulate(std::span<const uint8_t> ciphertext) const {
  // 1. The length, before anything is computed.
  if (ciphertext.size() != kCiphertextBytes) return Error::fmt("kem ciphertext must be {} bytes", kCiphertextBytes);
  // 2. X25519 with the ephemeral key; an all-zero value is used as it is.
  std::array<uint8_t, 32> x25519_shared = internal::x25519(x25519_secret(), ciphertext.first<32>());
  // 3. ML-KEM-768 decapsulation with implicit rejection.
  SecretBytes dk = pq();
  auto dk_span = dk.span().first<mlkem::kDecapsKeyBytes>();
  std::array<uint8_t, 32> mlkem_shared;
  mlkem::decaps_internal(dk_span, ciphertext.subspan<32, mlkem::kCiphertextBytes>(), mlkem_shared);
  // 4. Own public key, as `public_key` gives it. The expanded key above already
  // holds the same ek bytes (FIPS 203 algorithm 16 copies ek into dk), so the
  // seed is not expanded a second time.
  EncapsKey own = public_from_expanded(dk_span);
  // 5. The combiner over the ciphertext exactly as received.
  crypto::SecretKey shared = combine(x25519_shared, mlkem_shared, ciphertext.first<kCiphertextBytes>(), own.b_);
  // 6. Intermediate secrets are wiped; `dk` wipes itself.
  secure_wipe(x25519_shared.data(), x25519_shared.size());
  secure_wipe(mlkem_shared.data(), mlkem_shared.size());
  return shared;
}

// ---- EncapsKey ----

Result<std::array<uint8_t, mlkem::kEncapsKeyBytes>> EncapsKey::pq_key(std::span<const uint8_t> bytes) {
  if (bytes.size() != mlkem::kEncapsKeyBytes) return Error("ml-kem encapsulation key length");
  std::array<uint8_t, mlkem::kEncapsKeyBytes> ek;
  std::memcpy(ek.data(), bytes.data(), ek.size());
  if (!mlkem::encaps_key_modulus_ok(ek)) return Error("ml-kem encapsulation key: invalid encoding");
  return ek;
}

Result<EncapsKey> EncapsKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kEncapsKeyBytes)
    return Error::fmt("encapsulation key must be {} bytes, got {}", kEncapsKeyBytes, bytes.size());
  BRIMLO_TRY(pq_key(bytes.subspan(kX25519Bytes)));
  EncapsKey k;
  std::memcpy(k.b_.data(), bytes.data(), k.b_.size());
  return k;
}

Result<Encapsulated> EncapsKey::encapsulate() const {
  std::array<uint8_t, 32> e, m;
  env::fill_random(e);
  env::fill_random(m);
  auto r = encapsulate_with(e, m);
  secure_wipe(e.data(), e.size());
  secure_wipe(m.data(), m.size());
  return r;
}

Result<Encapsulated> EncapsKey::encapsulate_with(std::span<const uint8_t, 32> e,
                                                 std::span<const uint8_t, 32> m) const {
  ensure_sodium();
  crypto::Bytes ciphertext(kCiphertextBytes);
  // 1. E = X25519(e, 9).
  count_key_operation();
  crypto_scalarmult_curve25519_base(ciphertext.data(), e.data());
  // 2. x25519_shared = X25519(e, R's X25519 key), an all-zero value included.
  std::array<uint8_t, 32> x25519_shared = internal::x25519(e, std::span(b_).first<32>());
  // 4. The ML-KEM half, parsed again.
  auto pq = pq_key(std::span(b_).subspan<kX25519Bytes>());
  if (!pq.ok()) {
    secure_wipe(x25519_shared.data(), x25519_shared.size());
    return std::move(pq).error();
  }
  // 5 and 6. ML-KEM-768 encapsulation with m; ciphertext = E ‖ ML-KEM ciphertext.
  std::array<uint8_t, 32> mlkem_shared;
  mlkem::encaps_internal(*pq, m, mlkem_shared,
                         std::span(ciphertext).subspan<kX25519Bytes, mlkem::kCiphertextBytes>());
  // 7. The combiner.
  crypto::SecretKey shared = combine(x25519_shared, mlkem_shared, ciphertext, b_);
  // 8. Intermediate secrets are wiped (e and m belong to the caller).
  secure_wipe(x25519_shared.data(), x25519_shared.size());
  secure_wipe(mlkem_shared.data(), mlkem_shared.size());
  return Encapsulated{std::move(ciphertext), std::move(shared)};
}

}  // namespace brimlo::kem
