// The `brimlo` command line from argument vector to `Cli`.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/args/parse.h"
#include "cli/commands/records.h"

namespace brimlo::cli {

// The names of the top-level commands; a name's position is its command's tag.
const std::vector<std::string_view>& top_level_names();

// `argv` without the program's own name. Help, version and refusals come back
// as the process's end.
std::variant<Cli, args::Exit> parse_command_line(const std::vector<std::string>& argv);

}  // namespace brimlo::cli
