// folder: the marker, held deletions, one-way modes and the deletion guard.
#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg name_arg() { return Arg::positional("name").needed(); }

// A sub-command whose only argument is the folder.
Command on_folder(std::string name, std::string group, std::string about) {
  return Command(std::move(name)).arg(name_arg()).group(std::move(group)).summary(std::move(about));
}

Command confirm_deletions() {
  return Command("confirm-deletions")
      .arg(name_arg())
      .arg(Arg::flag("discard"))
      .group("ConfirmDeletions")
      .summary("Decide on deletions the mass-deletion guard holds: confirm them (published, or applied here when "
               "another device made them), or with --discard restore the files (from the storages, or by keeping "
               "them and publishing them again)");
}

Command mode() {
  return Command("mode")
      .arg(name_arg())
      .arg(Arg::positional("mode"))
      .group("Mode")
      .summary("Show or set this device's mode for a folder: normal, send-only (publish this device's changes, never "
               "apply the others') or receive-only (apply the others' changes, never publish this device's)");
}

Command deletion_guard() {
  return Command("deletion-guard")
      .arg(name_arg())
      .arg(Arg::option("percent", ValueType::U32).about("Share of the folder's files (100: no share rule)"))
      .arg(Arg::option("min_files", ValueType::U64).about("... and more than this many files"))
      .arg(Arg::option("max_files", ValueType::U64).about("More than this many files whatever the share (0: no such limit)"))
      .arg(Arg::flag("off")
               .conflicts_with("percent")
               .conflicts_with("min_files")
               .conflicts_with("max_files")
               .conflicts_with("default")
               .about("Never hold deletions in this folder"))
      .arg(Arg::flag("default")
               .conflicts_with("percent")
               .conflicts_with("min_files")
               .conflicts_with("max_files")
               .about("Back to the default"))
      .group("DeletionGuard")
      .summary("Show or set when deletions are held for confirmation (default: more than 50 % and more than 100 "
               "files, or more than 1000 files)");
}

template <typename Variant>
Result<FolderCmd> name_only(args::Matches& m) {
  return FolderCmd{Variant{BRIMLO_TRY(m.one<Text>("name"))}};
}

Result<FolderCmd> confirm_deletions_from(args::Matches& m) {
  FolderCmd::ConfirmDeletions r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.discard = BRIMLO_TRY(m.one<bool>("discard"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> mode_from(args::Matches& m) {
  FolderCmd::Mode r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.mode = m.maybe<Text>("mode");
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> deletion_guard_from(args::Matches& m) {
  FolderCmd::DeletionGuard r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.percent = m.maybe<uint32_t>("percent");
  r.min_files = m.maybe<uint64_t>("min_files");
  r.max_files = m.maybe<uint64_t>("max_files");
  r.off = BRIMLO_TRY(m.one<bool>("off"));
  r.default_ = BRIMLO_TRY(m.one<bool>("default"));
  return FolderCmd{std::move(r)};
}

}  // namespace

GroupPart<FolderCmd> folder_safety() {
  return {{on_folder("repair-marker", "RepairMarker",
                     "Write the folder's marker (.brimlo-folder) into its directory again, when the folder is paused "
                     "because the marker is missing or names another folder and the directory is the right one"),
           confirm_deletions(), mode(),
           on_folder("override", "Override",
                     "Send-only: make every device match this one (the remote changes not applied here are "
                     "overridden by this device's state)"),
           on_folder("revert", "Revert",
                     "Receive-only: replace this device's local changes with the vault's versions; changed and added "
                     "files go to the trash"),
           on_folder("pending", "Pending",
                     "What waits for a decision in a folder: held deletions, local changes not published, remote "
                     "changes not applied. (Who changed which file and when: `brimlo changes`.)"),
           deletion_guard()},
          {{"repair-marker", name_only<FolderCmd::RepairMarker>},
           {"confirm-deletions", confirm_deletions_from},
           {"mode", mode_from},
           {"override", name_only<FolderCmd::Override>},
           {"revert", name_only<FolderCmd::Revert>},
           {"pending", name_only<FolderCmd::Pending>},
           {"deletion-guard", deletion_guard_from}}};
}

}  // namespace brimlo::cli::commands
