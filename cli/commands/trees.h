// The halves of the storage and folder groups, which are declared over several
// files: each half gives its sub-commands in listing order and their converters.
#pragma once

#include <vector>

#include "cli/args/command.h"
#include "cli/commands/group.h"
#include "cli/commands/records.h"

namespace brimlo::cli::commands {

template <typename Rec>
struct GroupPart {
  std::vector<args::Command> commands;
  std::vector<SubEntry<Rec>> converters;
};

GroupPart<StorageCmd> storage_adding();      // add-local ... mark-rotated
GroupPart<StorageCmd> storage_upkeep();      // add-pool ... quota
GroupPart<FolderCmd> folder_membership();    // detach ... resolve-epoch
GroupPart<FolderCmd> folder_content();       // create-f3 ... files
GroupPart<FolderCmd> folder_rules();         // ignore ... list
GroupPart<FolderCmd> folder_safety();        // repair-marker ... deletion-guard

// The group command with the parts' sub-commands in order, and the converter table of all of them.
template <typename Rec>
args::Command with_parts(args::Command group, const std::vector<GroupPart<Rec>>& parts) {
  for (const auto& p : parts)
    for (const auto& c : p.commands) group.subcommands.push_back(c);
  return group;
}

template <typename Rec>
std::vector<SubEntry<Rec>> converters_of(const std::vector<GroupPart<Rec>>& parts) {
  std::vector<SubEntry<Rec>> out;
  for (const auto& p : parts) out.insert(out.end(), p.converters.begin(), p.converters.end());
  return out;
}

}  // namespace brimlo::cli::commands
