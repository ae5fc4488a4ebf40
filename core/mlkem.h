// ML-KEM-768 (FIPS 203), written from the standard's text.
//
// The three internal algorithms (KeyGen_internal, Encaps_internal,
// Decaps_internal) and the input checks of section 7. Randomness is the
// caller's: the hybrid of `core/kem.h` draws d, z and m. Algorithm and
// section numbers in this module are those of FIPS 203.
//
// Decapsulation runs in constant time: no branch and no table index depends on
// the decapsulation key or on the decrypted message, and implicit rejection
// picks its result with a constant-time compare and select. Every secret
// intermediate is wiped before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlo::mlkem {

inline constexpr size_t kEncapsKeyBytes = 1184;  // ByteEncode12(t) (1152) ‖ ρ (32)
inline constexpr size_t kDecapsKeyBytes = 2400;  // dk_pke (1152) ‖ ek (1184) ‖ H(ek) (32) ‖ z (32)
inline constexpr size_t kCiphertextBytes = 1088;  // c1 (960) ‖ c2 (128)
inline constexpr size_t kSharedBytes = 32;
inline constexpr size_t kSeedBytes = 32;  // each of d, z and m

// Algorithm 16: the key pair from the seeds d and z.
void keygen_internal(std::span<const uint8_t, kSeedBytes> d, std::span<const uint8_t, kSeedBytes> z,
                     std::span<uint8_t, kEncapsKeyBytes> ek, std::span<uint8_t, kDecapsKeyBytes> dk);

// Section 7.2: the type check (length) and the modulus check: decoding the
// 1152 coefficient bytes as 12-bit values and encoding them again gives the
// input, that is every value is below q = 3329.
bool check_encaps_key(std::span<const uint8_t> ek);
// The modulus check alone, on a key of the right length.
bool encaps_key_modulus_ok(std::span<const uint8_t, kEncapsKeyBytes> ek);

// Section 7.3: the type check (length) and the hash check H(ek) = h on the
// copy of ek inside dk.
bool check_decaps_key(std::span<const uint8_t> dk);

// Algorithm 17, on a key that passed the encapsulation-key check.
void encaps_internal(std::span<const uint8_t, kEncapsKeyBytes> ek, std::span<const uint8_t, kSeedBytes> m,
                     std::span<uint8_t, kSharedBytes> shared, std::span<uint8_t, kCiphertextBytes> c);

// Algorithm 18, with implicit rejection: a ciphertext that does not re-encrypt
// to itself gives J(z ‖ c) instead of an error.
void decaps_internal(std::span<const uint8_t, kDecapsKeyBytes> dk, std::span<const uint8_t, kCiphertextBytes> c,
                     std::span<uint8_t, kSharedBytes> shared);

namespace detail {
// Compress_d and Decompress_d of section 4.2.1, exposed for an exhaustive test.
uint16_t compress(uint16_t x, unsigned d);
uint16_t decompress(uint16_t y, unsigned d);
}  // namespace detail

}  // namespace brimlo::mlkem
