// Sealing of one packed chunk into a chunk object and opening it again. The
// key, nonce and associated data all derive from the folder's keys and the
// chunk's name, so equal chunks of one folder seal to equal bytes, and an
// object that decrypts but was not made by these rules is still refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brimlo::vault {
class FolderKeys;
}

namespace brimlo::chunk_seal {

// Nonce, ciphertext and tag around the packed payload.
inline constexpr size_t kOverhead = 40;

// The chunk's object name: the keyed hash of its plaintext under the folder's
// dedup key, as 64 lower-case hex digits.
std::string object_name(const vault::FolderKeys& keys, std::span<const uint8_t> plaintext);

// Seals an already packed payload (`pack::pack`) of a plaintext of `plain_len` bytes.
Result<std::vector<uint8_t>> seal_packed(const vault::FolderKeys& keys, std::string_view vault_id,
                                         std::string_view object, uint32_t epoch, uint64_t plain_len,
                                         std::span<const uint8_t> packed);
// Packs, then seals.
Result<std::vector<uint8_t>> seal_chunk(const vault::FolderKeys& keys, std::string_view vault_id,
                                        std::string_view object, uint32_t epoch, std::span<const uint8_t> plaintext);
// The plaintext, after the nonce, length and content checks.
Result<std::vector<uint8_t>> open_chunk(const vault::FolderKeys& keys, std::string_view vault_id,
                                        std::string_view object, uint32_t epoch, uint64_t plain_len,
                                        std::span<const uint8_t> sealed);

}  // namespace brimlo::chunk_seal
