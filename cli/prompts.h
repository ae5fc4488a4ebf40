// Secrets, questions and query text for the commands: secrets other than the
// device passphrase come from a file, an environment variable, a pipe or a
// hidden prompt, never from the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/secret.h"

namespace brimlo::cli {

// The first source that applies: the file, the variable (unless blank), standard
// input when `pipe_ok` and it is not a terminal (at most 64 KiB), a hidden prompt.
// Trimmed, never empty, registered for redaction.
Result<SecretString> secret_input(const std::optional<std::filesystem::path>& file, const char* env_name,
                                  std::string_view prompt, bool pipe_ok);

// Recovery-kit shares, one per non-blank line: from the files, else asked one
// by one on a terminal, else read from standard input (at most 256 KiB).
Result<std::vector<SecretString>> secret_lines(const std::vector<std::filesystem::path>& files);

// "{question} [y/N] " when standard input is a terminal; no otherwise.
Result<bool> confirm(std::string_view question);
// "Do the six words match?", asked whether or not standard input is a terminal.
Result<bool> ask_stdin();

// A vault key given as 64 hex digits (either case) or as the 24 recovery
// words, as 64 lower-case hex digits.
Result<SecretString> vault_key_from_text(std::string_view text);

// Percent-encoding for a query value: letters, digits and "-._~" stay.
std::string url_escape(std::string_view text);
// The same, keeping "/" as well.
std::string urlencode(std::string_view text);

}  // namespace brimlo::cli
