#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/root.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // The process serial number macOS may add when the app is opened from the Finder.
    if (a.size() >= 5 && a.starts_with("-psn_")) continue;
    args.emplace_back(a);
  }
  // With no arguments at all the program starts the desktop interface.
  if (args.empty()) args.emplace_back("desktop");
  auto parsed = brimlo::cli::parse_command_line(args);
  if (auto* exit = std::get_if<brimlo::cli::args::Exit>(&parsed)) {
    fmt::print(stdout, "{}", exit->out);
    fmt::print(stderr, "{}", exit->err);
    return exit->code;
  }
  fmt::print(stderr, "error: brimlo: this command is not available yet\n");
  return 1;
}
