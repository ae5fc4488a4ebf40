// The command-line parser: matches an argument vector against a declared tree,
// prints help and version, and formats refusals.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"

namespace brimlo::cli::args {

// How the process ends instead of running a command: help or version (status
// 0, on standard output), or a refusal (status 2, on standard error).
struct Exit {
  int code = 0;
  std::string out;
  std::string err;
};

using Parsed = std::variant<Matches, Exit>;

// `argv` without the program's own name.
Parsed parse(const Command& root, const std::vector<std::string>& argv);

// A refusal with `message`, shown against the usage of the root command.
Exit refusal(const Command& root, std::string_view message);

// Help and usage of the last command of `chain` (root first).
std::string help_text(const std::vector<const Command*>& chain, bool long_help);
std::string usage_text(const std::vector<const Command*>& chain);
// How messages show an argument: "--role <ROLE>", "--yes", "<FOLDER>".
std::string arg_display(const Arg& a);

}  // namespace brimlo::cli::args
