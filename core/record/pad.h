// Size-class padding of record parts: every stored body has one of a few
// lengths, so stored sizes reveal little about what a record holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/secret.h"

namespace brimlo::record {

inline constexpr uint64_t kSmallClass = 65'536;          // step below 4 MiB
inline constexpr uint64_t kLargeClass = 1'048'576;       // step from 4 MiB up
inline constexpr uint64_t kLargeFrom = 4'194'304;
inline constexpr uint64_t kMaxBody = 33'554'432;         // 32 MiB
inline constexpr uint64_t kMaxPart = 34'603'008;         // 33 MiB, a whole stored part
inline constexpr uint16_t kMaxParts = 1024;
inline constexpr size_t kFrameLength = 4;                // the payload length before it

// How a record's parts are sealed, chosen from its key id.
enum class SealWith : uint8_t { Symmetric, Kem, Plain };

// Bytes added inside a class by encryption: nonce and tag, plus the KEM
// ciphertext for a KEM key.
uint64_t encryption_overhead(SealWith s);
// The largest payload one part can carry.
uint64_t max_payload(SealWith s);

// The class of a part whose payload is `payload` bytes: payload, frame length
// and encryption rounded up to 64 KiB (at least 64 KiB), and from 4 MiB on to
// whole MiB.
uint64_t size_class(uint64_t payload, SealWith s);
// Whether a stored body length is 0 or a size class.
bool is_size_class(uint64_t length);

// The framed plaintext: the payload length (u32 little-endian), the payload,
// then random fill up to `size`; nothing is cut when it is already as long.
SecretBytes frame(std::span<const uint8_t> payload, size_t size);
// The payload inside a framed plaintext, or none when its length field claims
// more bytes than follow.
std::optional<std::span<const uint8_t>> unframe(std::span<const uint8_t> plaintext);

}  // namespace brimlo::record
