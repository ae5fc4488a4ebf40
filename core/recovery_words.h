// Recovery words: a 32-byte key written as 24 BIP-39 English words (256 bits
// of key and the first byte of its SHA-256 as checksum).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::recovery {

// The key of typed words as 64 lower-case hex digits. Words are split at white
// space and read without regard to case.
Result<SecretString> key_from_words(std::string_view words);

// The 24 words of a key given as 64 hex digits (either case), joined by single
// spaces.
Result<SecretString> words_from_key(std::string_view key_text);

// The 8 lower-case hex digits printed beside a key's words: they tell which key
// a set of words rebuilds and reveal nothing usable about it.
Result<std::string> key_check(std::string_view key_text);

}  // namespace brimlo::recovery
