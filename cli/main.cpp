#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/version.h"

namespace {

// The version shortcut: leading global options, then exactly "--version" or "-V".
bool wants_version(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--home") {
      ++i;
      continue;
    }
    if (a.starts_with("--home=") || a == "--json") continue;
    return a == "--version" || a == "-V";
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.size() >= 5 && a.starts_with("-psn_")) continue;
    args.emplace_back(a);
  }
  if (args.size() <= 1) args.emplace_back("desktop");
  if (wants_version(args)) {
    fmt::print("brimlo {}\n", brimlo::cli::kVersion);
    return 0;
  }
  fmt::print(stderr, "error: brimlo: this command is not available yet\n");
  return 1;
}
