// The steps of a process's start that need no command: the arguments as the
// program sees them, the `--version` shortcut, the command line as the log
// records it, and which kind of process a command makes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/records.h"
#include "core/logging/logger.h"

namespace brimlo::cli::startup {

// `argv` after the program's name, without the process serial numbers macOS
// adds ("-psn_…"); "desktop" when nothing is left. Fails on an argument that is
// not UTF-8 text.
Result<std::vector<std::string>> program_args(int argc, char** argv);

// What the leading global options say before the command line is parsed.
struct Prescan {
  bool version = false;              // the first other argument is --version or -V
  std::optional<std::string> home;   // the last --home value among them
};
Prescan prescan(const std::vector<std::string>& args);

// Whether an option's value is kept out of the log.
bool is_secret_option(std::string_view name);
// The arguments joined by blanks, values of secret-looking options and the
// `hidden` positional values replaced by "[redacted]".
std::string loggable_args(const std::vector<std::string>& args, const std::vector<std::string>& hidden = {});
// The positional values of `cmd` that are secrets (tokens, codes, links).
std::vector<std::string> positional_secrets(const Cmd& cmd);

struct Kind {
  std::string component;                 // the log's component name
  std::optional<logging::Level> echo;    // log lines also on standard error
};
Kind process_kind(const Cmd& cmd);
bool is_service_run(const Cmd& cmd);

// The facts that decide whether the background service is set up after a command.
struct InstallFacts {
  bool home_given = false;      // --home or BRIMLO_HOME
  bool no_install_env = false;  // BRIMLO_NO_INSTALL set, to anything
  bool stdout_terminal = false;
  bool vault_present = false;
  bool opted_out = false;
  bool agent_installed = false;
};
bool should_install(const Cmd& cmd, const InstallFacts& facts);

}  // namespace brimlo::cli::startup
