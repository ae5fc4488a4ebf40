// The conversion of a group's matches into its record: the chosen sub-command is
// taken out, looked up by name and converted by its own converter.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "cli/args/matches.h"
#include "core/error.h"

namespace brimlo::cli::commands {

template <typename Rec>
struct SubEntry {
  std::string_view name;
  Result<Rec> (*convert)(args::Matches&);
};

template <typename Rec, typename Table>
Result<Rec> convert_group_by(args::Matches& group, const Table& table) {
  auto sub = group.take_subcommand();
  if (!sub) return args::missing_subcommand();
  for (const auto& e : table)
    if (e.name == sub->name) return e.convert(*sub->matches);
  return args::unrecognized_subcommand(sub->name);
}

template <typename Rec>
Result<Rec> convert_group(args::Matches& group, std::initializer_list<SubEntry<Rec>> table) {
  return convert_group_by<Rec>(group, table);
}

// A group whose table is put together from several files.
template <typename Rec>
Result<Rec> convert_group(args::Matches& group, const std::vector<SubEntry<Rec>>& table) {
  return convert_group_by<Rec>(group, table);
}

// A sub-command whose variant has no fields.
template <typename Rec, typename Variant>
Result<Rec> empty_variant(args::Matches&) {
  return Rec{Variant{}};
}

}  // namespace brimlo::cli::commands
