#include "core/kem.h"

#include <blake3.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "core/hex.h"
#include "core/mlkem.h"
#include "tests/support/testdata.h"

namespace brimlo::kem {
namespace {

using brimlo::testing::to_hex;
using brimlo::testing::unhex;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 29 + seed);
  return v;
}

DecapsKey fixed_key(uint8_t seed) {
  auto k = DecapsKey::from_bytes(pattern(kDecapsKeyBytes, seed));
  EXPECT_TRUE(k.ok());
  return std::move(k).value();
}

Bytes key_bytes(const crypto::SecretKey& k) { return Bytes(k.bytes().begin(), k.bytes().end()); }

template <size_t N>
std::span<const uint8_t, N> fixed(const Bytes& b) {
  EXPECT_EQ(b.size(), N);
  return std::span<const uint8_t, N>(b.data(), N);
}

// BLAKE3 derive_key straight from the C library, as an independent combiner.
Bytes reference_combine(const Bytes& x, const Bytes& m, const Bytes& c, const Bytes& ek) {
  Bytes material;
  for (const Bytes* part : {&x, &m, &c, &ek}) {
    uint32_t n = static_cast<uint32_t>(part->size());
    for (int i = 0; i < 4; ++i) material.push_back(static_cast<uint8_t>(n >> (8 * i)));
    material.insert(material.end(), part->begin(), part->end());
  }
  blake3_hasher h;
  blake3_hasher_init_derive_key(&h, "e2ee-sync-format/0/hybrid-kem/x25519+ml-kem-768");
  blake3_hasher_update(&h, material.data(), material.size());
  Bytes out(32);
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

TEST(Kem, SizesAndRoundTrip) {
  DecapsKey dk = DecapsKey::generate();
  EncapsKey ek = dk.public_key();
  EXPECT_EQ(dk.to_bytes().size(), 96u);
  EXPECT_EQ(ek.to_bytes().size(), 1216u);
  auto enc = ek.encapsulate();
  ASSERT_TRUE(enc.ok()) << enc.error().full();
  EXPECT_EQ(enc->ciphertext.size(), 1120u);
  auto shared = dk.decapsulate(enc->ciphertext);
  ASSERT_TRUE(shared.ok()) << shared.error().full();
  EXPECT_TRUE(*shared == enc->shared);
  EXPECT_EQ(kAlgorithm, "x25519+ml-kem-768");
}

TEST(Kem, CiphertextOfWrongLengthIsRefusedBeforeAnyKeyWork) {
  DecapsKey dk = fixed_key(1);
  for (size_t n : {size_t{0}, size_t{32}, size_t{1088}, size_t{1119}, size_t{1121}, size_t{2240}}) {
    Bytes c(n, 0x55);
    uint64_t before = internal::key_operations();
    auto r = dk.decapsulate(c);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().full(), "kem ciphertext must be 1120 bytes") << n;
    EXPECT_EQ(internal::key_operations(), before) << n;
  }
  // The counter does see the work of a ciphertext of the right length.
  uint64_t before = internal::key_operations();
  EXPECT_TRUE(dk.decapsulate(Bytes(1120, 0x55)).ok());
  EXPECT_GT(internal::key_operations(), before);
}

TEST(Kem, EncapsulatingTwiceGivesDifferentCiphertextsAndSecrets) {
  DecapsKey dk = fixed_key(2);
  EncapsKey ek = dk.public_key();
  auto a = ek.encapsulate();
  auto b = ek.encapsulate();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_FALSE(a->shared == b->shared);
  EXPECT_TRUE(*dk.decapsulate(a->ciphertext) == a->shared);
  EXPECT_TRUE(*dk.decapsulate(b->ciphertext) == b->shared);
}

TEST(Kem, ChangingAnyByteOfTheCiphertextChangesTheSecret) {
  DecapsKey dk = fixed_key(3);
  auto enc = dk.public_key().encapsulate();
  ASSERT_TRUE(enc.ok());
  Bytes first_seen;
  for (size_t pos = 0; pos < kCiphertextBytes; pos += (pos < 40 || pos > 1100) ? 1 : 37) {
    Bytes bad = enc->ciphertext;
    bad[pos] ^= 0x80;
    auto r = dk.decapsulate(bad);
    ASSERT_TRUE(r.ok()) << pos;  // never an error at the right length
    EXPECT_FALSE(*r == enc->shared) << pos;
  }
}

TEST(Kem, AnotherKeyGivesAnUnrelatedSecretWithoutError) {
  DecapsKey dk = fixed_key(4), other = fixed_key(5);
  auto enc = dk.public_key().encapsulate();
  ASSERT_TRUE(enc.ok());
  auto r = other.decapsulate(enc->ciphertext);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r == enc->shared);
}

TEST(Kem, EncapsKeyFromBytes) {
  EncapsKey ek = fixed_key(6).public_key();
  Bytes good = ek.to_bytes();
  auto back = EncapsKey::from_bytes(good);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == ek);

  for (size_t n : {size_t{0}, size_t{1184}, size_t{1215}, size_t{1217}}) {
    Bytes b = good;
    b.resize(n);
    auto r = EncapsKey::from_bytes(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), fmt::format("encapsulation key must be 1216 bytes, got {}", n));
  }
  // A coefficient of 3329 or more in the ML-KEM half (here the first one, then the last).
  for (uint16_t v : {uint16_t{3329}, uint16_t{4095}}) {
    Bytes b = good;
    b[32] = static_cast<uint8_t>(v);
    b[33] = static_cast<uint8_t>((b[33] & 0xf0) | (v >> 8));
    auto r = EncapsKey::from_bytes(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "ml-kem encapsulation key: invalid encoding");
    Bytes c = good;
    c[32 + 1150] = static_cast<uint8_t>((c[32 + 1150] & 0x0f) | ((v & 0x0f) << 4));
    c[32 + 1151] = static_cast<uint8_t>(v >> 4);
    r = EncapsKey::from_bytes(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "ml-kem encapsulation key: invalid encoding");
  }
  // The seed ρ (last 32 bytes) and the X25519 half are not tested.
  Bytes b = good;
  std::fill(b.end() - 32, b.end(), 0xff);
  std::fill(b.begin(), b.begin() + 32, 0xff);
  EXPECT_TRUE(EncapsKey::from_bytes(b).ok());

  auto short_pq = EncapsKey::pq_key(std::span(good).subspan(32, 1183));
  ASSERT_FALSE(short_pq.ok());
  EXPECT_EQ(short_pq.error().full(), "ml-kem encapsulation key length");
  EXPECT_TRUE(EncapsKey::pq_key(std::span(good).subspan(32)).ok());
}

TEST(Kem, DecapsKeyBytes) {
  Bytes raw = pattern(96, 9);
  raw[0] = 0xff;   // low bits a clamp would clear
  raw[31] = 0xff;  // high bits a clamp would change
  auto dk = DecapsKey::from_bytes(raw);
  ASSERT_TRUE(dk.ok());
  SecretBytes out = dk->to_bytes();
  EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), raw);  // kept exactly, unclamped
  auto again = DecapsKey::from_bytes(out.span());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->public_key().to_bytes(), dk->public_key().to_bytes());
  for (size_t n : {size_t{0}, size_t{95}, size_t{97}}) {
    auto r = DecapsKey::from_bytes(Bytes(n, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "decapsulation key must be 96 bytes");
  }
  // A moved-from key holds zeros.
  DecapsKey moved = std::move(*dk);
  SecretBytes left = dk->to_bytes();
  EXPECT_EQ(Bytes(left.data(), left.data() + left.size()), Bytes(96, 0));
  EXPECT_EQ(moved.public_key().to_bytes(), again->public_key().to_bytes());
}

// The public key is X25519(clamped secret, 9) then ML-KEM-768 KeyGen_internal(d, z)'s ek.
TEST(Kem, PublicKeyLayout) {
  Bytes raw = pattern(96, 11);
  auto dk = DecapsKey::from_bytes(raw);
  ASSERT_TRUE(dk.ok());
  Bytes pk = dk->public_key().to_bytes();
  Bytes x(32);
  ASSERT_EQ(crypto_scalarmult_curve25519_base(x.data(), raw.data()), 0);
  Bytes ek(mlkem::kEncapsKeyBytes), expanded(mlkem::kDecapsKeyBytes);
  mlkem::keygen_internal(std::span<const uint8_t, 32>(raw.data() + 32, 32),
                         std::span<const uint8_t, 32>(raw.data() + 64, 32),
                         std::span<uint8_t, mlkem::kEncapsKeyBytes>(ek),
                         std::span<uint8_t, mlkem::kDecapsKeyBytes>(expanded));
  EXPECT_EQ(to_hex(Bytes(pk.begin(), pk.begin() + 32)), to_hex(x));
  EXPECT_EQ(to_hex(Bytes(pk.begin() + 32, pk.end())), to_hex(ek));
  SecretBytes pq = dk->pq();
  EXPECT_EQ(to_hex(Bytes(pq.data(), pq.data() + pq.size())), to_hex(expanded));
}

// Encapsulation from given random values is exactly the composition of its
// parts: E = X25519(e, 9), the ML-KEM ciphertext from m, and the combiner over
// X25519(e, R), the ML-KEM secret, E ‖ ct and R's 1216 bytes. The result is
// also frozen, so any change of layout, context or combiner shows; the frozen
// values were recomputed independently (@noble/post-quantum 0.5.4 ml_kem768,
// @noble/curves x25519, @noble/hashes blake3 with the context), for both
// encapsulation and decapsulation.
TEST(Kem, EncapsulationIsTheCompositionAndFrozen) {
  DecapsKey dk = fixed_key(13);
  EncapsKey ek = dk.public_key();
  Bytes e = pattern(32, 1), m = pattern(32, 2);
  auto enc = ek.encapsulate_with(fixed<32>(e), fixed<32>(m));
  ASSERT_TRUE(enc.ok());

  Bytes pk = ek.to_bytes();
  Bytes eph(32), x_shared(32);
  ASSERT_EQ(crypto_scalarmult_curve25519_base(eph.data(), e.data()), 0);
  ASSERT_EQ(crypto_scalarmult_curve25519(x_shared.data(), e.data(), pk.data()), 0);
  Bytes k(32), ct(mlkem::kCiphertextBytes);
  mlkem::encaps_internal(std::span<const uint8_t, mlkem::kEncapsKeyBytes>(pk.data() + 32, mlkem::kEncapsKeyBytes),
                         fixed<32>(m), std::span<uint8_t, 32>(k), std::span<uint8_t, mlkem::kCiphertextBytes>(ct));
  Bytes ciphertext = eph;
  ciphertext.insert(ciphertext.end(), ct.begin(), ct.end());
  EXPECT_EQ(to_hex(enc->ciphertext), to_hex(ciphertext));
  EXPECT_EQ(to_hex(key_bytes(enc->shared)), to_hex(reference_combine(x_shared, k, ciphertext, pk)));

  EXPECT_EQ(hex::encode(crypto::blake3(pk)), "ab98e9ad284765a9ed986ae97b8dc704da4d4b5c94b48024605195432b75e94d");
  EXPECT_EQ(hex::encode(crypto::blake3(enc->ciphertext)),
            "3ff4b98f112917cef766fdb0b6112e006787f530510763d18c8e447b56bb37b5");
  EXPECT_EQ(hex::encode(key_bytes(enc->shared)), "101adf9dfb3350293aecf005f82d5b6242bc6293c3500d19462341073031d367");

  auto back = dk.decapsulate(enc->ciphertext);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == enc->shared);
  // The same values give the same result: the entry point is deterministic.
  auto again = ek.encapsulate_with(fixed<32>(e), fixed<32>(m));
  EXPECT_EQ(again->ciphertext, enc->ciphertext);
  EXPECT_TRUE(again->shared == enc->shared);
}

TEST(Kem, CombinerMaterialAndContext) {
  EXPECT_EQ(internal::combine_context(), "e2ee-sync-format/0/hybrid-kem/x25519+ml-kem-768");
  EXPECT_EQ(internal::combine_context().size(), 47u);
  Bytes x = pattern(32, 1), k = pattern(32, 2), c = pattern(1120, 3), pk = pattern(1216, 4);
  SecretBytes material = internal::combine_material(x, k, c, pk);
  ASSERT_EQ(material.size(), 2416u);
  ASSERT_EQ(material.size(), kMaterialBytes);
  const uint8_t* p = material.data();
  EXPECT_EQ(Bytes(p, p + 4), (Bytes{32, 0, 0, 0}));
  EXPECT_EQ(Bytes(p + 4, p + 36), x);
  EXPECT_EQ(Bytes(p + 36, p + 40), (Bytes{32, 0, 0, 0}));
  EXPECT_EQ(Bytes(p + 40, p + 72), k);
  EXPECT_EQ(Bytes(p + 72, p + 76), (Bytes{0x60, 0x04, 0, 0}));  // 1120
  EXPECT_EQ(Bytes(p + 76, p + 1196), c);
  EXPECT_EQ(Bytes(p + 1196, p + 1200), (Bytes{0xc0, 0x04, 0, 0}));  // 1216
  EXPECT_EQ(Bytes(p + 1200, p + 2416), pk);
  EXPECT_EQ(to_hex(key_bytes(combine(x, k, c, pk))), to_hex(reference_combine(x, k, c, pk)));
  // The parts are length-prefixed, not concatenated: moving a byte across a
  // boundary changes the result.
  Bytes x2(x.begin(), x.end() - 1), k2 = k;
  k2.insert(k2.begin(), x.back());
  EXPECT_FALSE(combine(x, k, c, pk) == combine(x2, k2, c, pk));
}

// X25519 as RFC 7748 defines it, where libsodium refuses: a peer key of small
// order gives the all-zero value.
TEST(Kem, X25519SmallOrderGivesZero) {
  // RFC 7748, section 5.2, first vector.
  auto scalar = unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  auto u = unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  auto out = internal::x25519(fixed<32>(scalar), fixed<32>(u));
  EXPECT_EQ(hex::encode(out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  for (const char* point : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // 0
           "0100000000000000000000000000000000000000000000000000000000000000",  // 1
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
           "0000000000000000000000000000000000000000000000000000000000000080",  // 0, top bit set
       }) {
    Bytes p = unhex(point);
    Bytes raw(32, 0);
    ASSERT_NE(crypto_scalarmult_curve25519(raw.data(), scalar.data(), p.data()), 0) << point;  // libsodium refuses
    EXPECT_EQ(hex::encode(internal::x25519(fixed<32>(scalar), fixed<32>(p))), std::string(64, '0')) << point;
  }
}

// An encapsulation key whose X25519 half is all zeros is accepted; the secret
// is still bound to the ML-KEM half and the ciphertext.
TEST(Kem, ZeroX25519HalfIsAccepted) {
  Bytes pk = fixed_key(14).public_key().to_bytes();
  std::fill(pk.begin(), pk.begin() + 32, 0);
  auto ek = EncapsKey::from_bytes(pk);
  ASSERT_TRUE(ek.ok());
  Bytes e = pattern(32, 5), m = pattern(32, 6);
  auto enc = ek->encapsulate_with(fixed<32>(e), fixed<32>(m));
  ASSERT_TRUE(enc.ok());
  Bytes k(32), ct(mlkem::kCiphertextBytes);
  mlkem::encaps_internal(std::span<const uint8_t, mlkem::kEncapsKeyBytes>(pk.data() + 32, mlkem::kEncapsKeyBytes),
                         fixed<32>(m), std::span<uint8_t, 32>(k), std::span<uint8_t, mlkem::kCiphertextBytes>(ct));
  EXPECT_EQ(to_hex(key_bytes(enc->shared)), to_hex(reference_combine(Bytes(32, 0), k, enc->ciphertext, pk)));
  // Another ML-KEM half, or another ciphertext, gives another secret.
  Bytes pk2 = fixed_key(15).public_key().to_bytes();
  std::fill(pk2.begin(), pk2.begin() + 32, 0);
  auto enc2 = EncapsKey::from_bytes(pk2)->encapsulate_with(fixed<32>(e), fixed<32>(m));
  EXPECT_FALSE(enc2->shared == enc->shared);
  auto enc3 = ek->encapsulate_with(fixed<32>(e), fixed<32>(pattern(32, 7)));
  EXPECT_FALSE(enc3->shared == enc->shared);
}

// A ciphertext whose ephemeral key has small order decapsulates with an
// all-zero X25519 value, without an error.
TEST(Kem, SmallOrderEphemeralKeyDecapsulates) {
  DecapsKey dk = fixed_key(16);
  Bytes pk = dk.public_key().to_bytes();
  auto enc = dk.public_key().encapsulate();
  ASSERT_TRUE(enc.ok());
  Bytes c = enc->ciphertext;
  std::fill(c.begin(), c.begin() + 32, 0);
  auto r = dk.decapsulate(c);
  ASSERT_TRUE(r.ok());
  SecretBytes expanded = dk.pq();
  Bytes k(32);
  mlkem::decaps_internal(std::span<const uint8_t, mlkem::kDecapsKeyBytes>(expanded.data(), mlkem::kDecapsKeyBytes),
                         std::span<const uint8_t, mlkem::kCiphertextBytes>(c.data() + 32, mlkem::kCiphertextBytes),
                         std::span<uint8_t, 32>(k));
  EXPECT_EQ(to_hex(key_bytes(*r)), to_hex(reference_combine(Bytes(32, 0), k, c, pk)));
}

}  // namespace
}  // namespace brimlo::kem
