// File helpers the ledger store's parts share (not a public interface).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/kinds.h"

namespace brimlo::ledger3::store_files {

// The sequence number as 16 zero-padded decimal digits.
std::string seq16(uint64_t seq);
// `<dir>/<device hex>`.
std::filesystem::path device_dir(const std::filesystem::path& dir, const record::Id16& device);
// At most `max + 1` bytes of a file (one more than allowed proves it too large
// to the decoder); none when it does not exist.
Result<std::optional<std::vector<uint8_t>>> read_bounded(const std::filesystem::path& path, uint64_t max);
// A record hash from its hex text: none unless it is exactly 32 bytes of hex.
std::optional<crypto::Hash32> hash_from_hex(std::string_view text);
// Removes a file; a missing one is not an error.
Status remove_file(const std::filesystem::path& path);

}  // namespace brimlo::ledger3::store_files
