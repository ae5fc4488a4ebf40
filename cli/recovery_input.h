// The recovery words as commands read them: checked as a recovery key before
// anything is done with them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo {
class Engine;
}

namespace brimlo::cli {

// The 24 recovery words from `file`, BRIMLO_RECOVERY_WORDS, a pipe or the
// hidden prompt "Recovery words (24): ", accepted only as a valid recovery key.
Result<SecretString> recovery_words_text(const std::optional<std::filesystem::path>& file);

// Reads the recovery words (BRIMLO_RECOVERY_WORDS or the hidden prompt) and
// takes back every folder whose recovery copy they open; the folders' names.
Result<std::vector<std::string>> join_recovery_words(Engine& e);

}  // namespace brimlo::cli
