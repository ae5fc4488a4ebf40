// Running the `brimlo` command line in tests: a line that must be accepted, one
// that must stop (help, version or a refusal), and the whole text of a refusal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli/commands/root.h"

namespace brimlo::testing {

using Argv = std::vector<std::string>;

inline cli::Cli accepted(const Argv& argv) {
  auto r = cli::parse_command_line(argv);
  if (auto* e = std::get_if<cli::args::Exit>(&r)) {
    ADD_FAILURE() << "refused: " << fmt::format("{}", fmt::join(argv, " ")) << "\n" << e->err << e->out;
    return cli::Cli{};
  }
  return std::get<cli::Cli>(std::move(r));
}

inline cli::args::Exit stopped(const Argv& argv) {
  auto r = cli::parse_command_line(argv);
  if (auto* e = std::get_if<cli::args::Exit>(&r)) return *e;
  ADD_FAILURE() << "accepted: " << fmt::format("{}", fmt::join(argv, " "));
  return {};
}

// The whole standard error of a refusal with `message` against `usage`.
inline std::string refusal(std::string_view message, std::string_view usage) {
  return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

struct Accepted {
  Argv argv;
  std::function<void(const cli::Cli&)> check;
};

// Each line is accepted and its record passes its check.
inline void expect_records(const std::vector<Accepted>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(row.argv, " ")));
    row.check(accepted(row.argv));
  }
}

struct Refused {
  Argv argv;
  std::string err;
};

// Each line is refused with exactly its text, status 2 and nothing on standard output.
inline void expect_refusals(const std::vector<Refused>& table) {
  for (const auto& row : table) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(row.argv, " ")));
    auto e = stopped(row.argv);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, row.err);
  }
}

// The group's record of an accepted line; a line of another group throws, which fails the test.
template <typename Variant, typename GroupVariant>
const Variant& sub_of(const cli::Cli& c) {
  return std::get<Variant>(std::get<GroupVariant>(c.command.v).command.v);
}

}  // namespace brimlo::testing
