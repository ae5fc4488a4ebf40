// Recovery words: a 32-byte key written as 24 BIP-39 English words (256 bits
// of key and the first byte of its SHA-256 as checksum).
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::recovery {

// The key of typed words as 64 lower-case hex digits. Words are split at white
// space and read without regard to case.
Result<SecretString> key_from_words(std::string_view words);

}  // namespace brimlo::recovery
