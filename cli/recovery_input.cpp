#include "cli/recovery_input.h"

#include "cli/prompts.h"
#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/recovery_words.h"

namespace brimlo::cli {
namespace {

constexpr const char* kWordsVariable = "BRIMLO_RECOVERY_WORDS";
constexpr std::string_view kWordsPrompt = "Recovery words (24): ";

}  // namespace

Result<SecretString> recovery_words_text(const std::optional<std::filesystem::path>& file) {
  SecretString words = BRIMLO_TRY(secret_input(file, kWordsVariable, kWordsPrompt, true));
  BRIMLO_TRY(recovery::key_from_words(words.view()));
  return words;
}

Result<std::vector<std::string>> join_recovery_words(Engine& e) {
  // Standard input may already have given the vault key: only the variable or the terminal.
  SecretString words = BRIMLO_TRY(secret_input(std::nullopt, kWordsVariable, kWordsPrompt, false));
  SecretString hex = BRIMLO_TRY(recovery::key_from_words(words.view()));
  crypto::SecretKey key = BRIMLO_TRY(crypto::SecretKey::from_hex(hex.view()));
  return e.recover_folders(key);
}

}  // namespace brimlo::cli
