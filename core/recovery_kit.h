// The printable recovery kit: the vault words of the newest vault key and,
// when the recovery key is at hand, the recovery words, each with its key check.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/secret.h"

namespace brimlo::recovery {

// The kit's text for the vault `vault_id` (32 lower-case hex digits) whose
// newest vault key is `vault_key` of epoch `epoch`. Without `recovery` the kit
// says that the recovery words are not on it. The text holds the words: a secret.
Result<SecretString> kit_text(std::string_view vault_id, uint32_t epoch, const crypto::SecretKey& vault_key,
                              const std::optional<crypto::SecretKey>& recovery);

}  // namespace brimlo::recovery
