#include "cli/args/command.h"

#include <stdlib.h>

#include <algorithm>

namespace brimlo::cli::args {

namespace {

std::string upper(std::string_view id) {
  std::string out(id);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

Arg Arg::option(std::string id, ValueType type) {
  Arg a;
  a.long_name = id;
  std::replace(a.long_name.begin(), a.long_name.end(), '_', '-');
  a.value_name = upper(id);
  a.id = std::move(id);
  a.type = type;
  return a;
}

Arg Arg::flag(std::string id) {
  Arg a = option(std::move(id), ValueType::Flag);
  a.value_name.clear();
  a.action = Action::Flag;
  return a;
}

Arg Arg::positional(std::string id, ValueType type) {
  Arg a;
  a.value_name = upper(id);
  a.id = std::move(id);
  a.type = type;
  return a;
}

Arg&& Arg::env(const char* name) && {
  if (const char* v = ::getenv(name); v && *v) env_value = v;
  return std::move(*this);
}

Command&& Command::group(std::string id) && {
  ArgGroup g{std::move(id), {}};
  for (const auto& a : args) g.members.push_back(a.id);
  groups.push_back(std::move(g));
  return std::move(*this);
}

const Command* Command::find_subcommand(std::string_view n) const {
  for (const auto& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}

}  // namespace brimlo::cli::args
