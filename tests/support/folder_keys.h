// Folder keys for tests and benchmarks that seal chunks: a folder record with
// fixed keys, made into `FolderKeys`.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/vault/folder_keys.h"

namespace brimlo::testing {

inline constexpr std::string_view kTestFolderId = "00112233445566778899aabbccddeeff";
inline constexpr std::string_view kTestVaultId = "ffeeddccbbaa99887766554433221100";

// Epoch 0's key is 64 times `key0`; `later` maps further epochs to their fill digit.
vault::FolderKeys folder_keys(char key0 = '1', const std::map<uint32_t, char>& later = {});

}  // namespace brimlo::testing
