// Reading one typed value from a command-line word.
#pragma once

#include <string>
#include <string_view>
#include <optional>

#include "cli/args/matches.h"

namespace brimlo::cli::args {

// Fills `out`; or gives the refusal's whole message.
std::optional<std::string> read_value(const Arg& arg, std::string_view raw, Value& out);

}  // namespace brimlo::cli::args
