// The key check of a Strongroom: proves a folder key right without revealing it.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/strongroom.h"

namespace brimlo::strongroom {

// 64 hex digits: a keyed hash of the folder id text under a key derived from the folder key.
std::string key_check(const crypto::SecretKey& folder_key, std::string_view folder_id);

// Whether the key is the Strongroom's, by its key check.
Status verify_key(const StrongroomInfo& info, std::string_view folder_id, const crypto::SecretKey& folder_key);

}  // namespace brimlo::strongroom
