// The pieces of the `folder` command: the road through the running service,
// the road on an engine opened here, the safety sub-commands, and the inputs
// they share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cases/cases.h"
#include "cli/min_free.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/freespace.h"
#include "core/secret.h"

namespace brimlo {
class Engine;
}

namespace brimlo::cli::cases::folder_parts {

// The path joined to the current directory when relative (links not
// resolved), as text with invalid bytes shown as U+FFFD; empty fails.
Result<std::filesystem::path> absolute_path(const std::filesystem::path& path);
Result<std::string> absolute_text(const std::filesystem::path& path);

// (folder, path inside it): both as given with `second`, else `first` is a
// path on disk inside an attached folder.
Result<std::pair<std::string, std::string>> folder_and_path(const Engine& e, std::string_view first,
                                                            const std::optional<std::string>& second);

// The recovery words from the file, else BRIMLO_RECOVERY_WORDS; never asks.
Result<std::optional<SecretString>> recovery_words_given(const std::optional<std::filesystem::path>& file);
// The recovery key for a new folder's recovery copy: the words given, else
// asked on a terminal (an empty answer: none); none without a terminal.
Result<std::optional<crypto::SecretKey>> folder_add_recovery_key(const std::optional<std::filesystem::path>& file);
// Warnings after a folder was added here, on standard error.
void status_warnings(const Engine& e);

// The sentence of a command the running service carried out; none when no
// service runs or the service does not take the command.
Result<std::optional<std::string>> via_service(const std::filesystem::path& home, const FolderCmd& cmd);

// "`folder <sub-command>` is not available in this build yet".
Error not_yet_sub(const FolderCmd& cmd);

// Whether the engine road can run the command in this build.
bool on_engine_available(const FolderCmd& cmd);
Result<Ended> on_engine(const Context& ctx, Engine& e, const FolderCmd& cmd);

// The seven safety sub-commands; none for any other command.
Result<std::optional<Ended>> safety(const Context& ctx, const FolderCmd& cmd);

}  // namespace brimlo::cli::cases::folder_parts
