// Device fingerprint words: six words from the BIP-39 English list that two
// people compare when a device joins, so that a key swapped on the way shows.
// Both devices compute them from the new device's two public keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimlo::fingerprint {

// The words of a verifying key (its byte form) and an encapsulation key (its
// 1216-byte form); each string is length-prefixed, so no two different pairs
// share their key material.
std::string of_keys(std::span<const uint8_t> verifying_key, std::span<const uint8_t> encaps_key);
// The words of an ordered list of byte strings under a derivation context: each
// part goes in length-prefixed (u32 little-endian), so no two lists share their
// key material.
std::string of_parts(std::string_view context, std::span<const std::span<const uint8_t>> parts);
// Six words from the first 66 bits of a hash, 11 bits a word, most significant first.
std::string words(const std::array<uint8_t, 32>& hash);

}  // namespace brimlo::fingerprint
