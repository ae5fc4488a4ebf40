// What the folder sub-commands read before they act: paths, minimum free
// space, recovery words; and the warnings after a folder was added.
#include <cstdlib>

#include <fmt/format.h>

#include "cli/cases/folder_parts.h"
#include "cli/console.h"
#include "core/engine/engine.h"
#include "core/engine/reports.h"
#include "core/env/files.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/log.h"
#include "core/logging/redact.h"
#include "core/names.h"
#include "core/recovery_words.h"
#include "core/storage.h"

namespace brimlo::cli::cases::folder_parts {
namespace {

constexpr std::string_view kRecoveryPrompt =
    "Recovery words (24) for the folder's recovery copy (Enter: write it later with `brimlo recovery escrow`): ";

Result<crypto::SecretKey> key_of_words(std::string_view words) {
  SecretString hex_key = BRIMLO_TRY(recovery::key_from_words(words));
  return crypto::SecretKey::from_hex(hex_key.view());
}

}  // namespace

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  if (path.empty()) return Error("give a path: it is empty");
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return Error::os(ec.value()).context(fmt::format("make {} absolute", names::display_path(path)));
  return abs;
}

Result<std::string> absolute_text(const std::filesystem::path& path) {
  std::filesystem::path abs = BRIMLO_TRY(absolute_path(path));
  return storage::lossy_utf8(abs.native());
}

Result<std::pair<std::string, std::string>> folder_and_path(const Engine& e, std::string_view first,
                                                            const std::optional<std::string>& second) {
  if (second) return std::pair<std::string, std::string>(std::string(first), *second);
  std::filesystem::path abs = BRIMLO_TRY(absolute_path(std::filesystem::path(std::string(first))));
  return engine::locate_path(e, abs.native());
}

Result<std::optional<SecretString>> recovery_words_given(const std::optional<std::filesystem::path>& file) {
  if (file) {
    auto text = env::read_file(*file);
    if (!text) return std::move(text).error().context(fmt::format("read {}", names::display_path(*file)));
    SecretString words(std::string(hex::trim(*text)));
    secure_wipe(text->data(), text->capacity());
    logging::redact::register_secret(words.view());
    return std::optional<SecretString>(std::move(words));
  }
  const char* env = std::getenv("BRIMLO_RECOVERY_WORDS");
  if (env == nullptr || hex::trim(env).empty()) return std::optional<SecretString>();
  logging::redact::register_secret(hex::trim(env));
  return std::optional<SecretString>(SecretString(std::string(hex::trim(env))));
}

Result<std::optional<crypto::SecretKey>> folder_add_recovery_key(const std::optional<std::filesystem::path>& file) {
  std::optional<SecretString> words = BRIMLO_TRY(recovery_words_given(file));
  if (!words) {
    Console& c = console();
    if (!c.stdin_is_terminal()) return std::optional<crypto::SecretKey>();
    SecretString answer = BRIMLO_TRY_CTX(c.read_hidden(kRecoveryPrompt), "read the recovery words");
    if (hex::trim(answer.view()).empty()) return std::optional<crypto::SecretKey>();
    logging::redact::register_secret(hex::trim(answer.view()));
    words.emplace(std::string(hex::trim(answer.view())));
  }
  return std::optional<crypto::SecretKey>(BRIMLO_TRY(key_of_words(words->view())));
}

void status_warnings(const Engine& e) {
  auto waiting = e.records_waiting3();
  if (!waiting) {
    log::warn("brimlo::folder", "membership records not counted: {:#}", waiting.error());
    return;
  }
  if (*waiting > 0)
    console().err(fmt::format(
        "{} {} waiting to upload (membership records kept on this device until a storage answers)\n", *waiting,
        *waiting == 1 ? "change" : "changes"));
}

}  // namespace brimlo::cli::cases::folder_parts
