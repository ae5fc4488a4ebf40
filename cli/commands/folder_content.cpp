// folder: creating, attaching, selective sync, fetching and freeing files, and listing them.
#include <string>
#include <utility>

#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command create_f3() {
  return Command("create-f3")
      .arg(Arg::positional("name").needed())
      .group("CreateF3")
      .summary("Storage format 3: make a folder in the membership records of the vault, this device its owner. "
               "`folder add` will do this once format 3 is the format (work package 12)")
      .unlisted();
}

Command add() {
  return Command("add")
      .arg(Arg::positional("name").needed())
      .arg(Arg::positional("path", ValueType::Path).needed())
      .arg(Arg::option("recovery_file", ValueType::Path).value("FILE").about("File with the recovery words (24)"))
      .group("Add")
      .summary("Create a folder in the vault and sync `path` into it")
      .details("Create a folder in the vault and sync `path` into it.\n\n"
               "The folder's key gets a recovery copy at once under the recovery key: its 24 words come from "
               "--recovery-file, BRIMLO_RECOVERY_WORDS, the copy `brimlo unlock --with-recovery-key` gave the background "
               "service, or a hidden prompt (Enter writes it later with `brimlo recovery escrow`; `brimlo status` warns "
               "until then).");
}

Command attach() {
  return Command("attach")
      .arg(Arg::positional("name_or_id").needed())
      .arg(Arg::positional("path", ValueType::Path).needed())
      .arg(Arg::flag("selective").about("Selective sync: files appear as placeholders until fetched"))
      .arg(Arg::option("mode").about("How the folder syncs here: normal, send-only or receive-only"))
      .group("Attach")
      .summary("Sync an existing folder of the vault into `path` on this device");
}

Command selective() {
  return Command("selective")
      .arg(Arg::positional("name_or_id").needed())
      .arg(Arg::positional("on", ValueType::TrueFalse).needed())
      .group("Selective")
      .summary("Turn selective sync on or off for an attached folder");
}

// The default of `--from-disks`, made once from the value's own name.
const std::string& from_disks_default() {
  static const std::string name(from_disks_name(FromDisks::Ask));
  return name;
}

Arg from_disks() {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const auto& v : from_disks_values()) choices.emplace_back(v.name, v.help);
  return Arg::option("from_disks")
      .one_of_described(std::move(choices))
      .default_to(from_disks_default())
      .about("Large fetches whose blocks are on pool disks: propose the disks and ask (default), use them without "
             "asking, or never");
}

Command fetch() {
  return Command("fetch")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("path"))
      .arg(from_disks())
      .group("Fetch")
      .summary("Download one placeholder file and keep it on this device. Give FOLDER PATH, or only the file's path "
               "on disk (the placeholder works too)");
}

Command free() {
  return Command("free")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("path"))
      .group("Free")
      .summary("Replace a local file with a placeholder (only when stored elsewhere and synced). Give FOLDER PATH, or "
               "only the file's path on disk");
}

Command files() {
  return Command("files")
      .arg(Arg::positional("folder").needed())
      .group("Files")
      .summary("List files of a folder with their local state");
}

Result<FolderCmd> create_f3_from(args::Matches& m) {
  return FolderCmd{FolderCmd::CreateF3{BRIMLO_TRY(m.one<Text>("name"))}};
}

Result<FolderCmd> add_from(args::Matches& m) {
  FolderCmd::Add r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.path = BRIMLO_TRY(m.one<Path>("path"));
  r.recovery_file = m.maybe<Path>("recovery_file");
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> attach_from(args::Matches& m) {
  FolderCmd::Attach r;
  r.name_or_id = BRIMLO_TRY(m.one<Text>("name_or_id"));
  r.path = BRIMLO_TRY(m.one<Path>("path"));
  r.selective = BRIMLO_TRY(m.one<bool>("selective"));
  r.mode = m.maybe<Text>("mode");
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> selective_from(args::Matches& m) {
  FolderCmd::Selective r;
  r.name_or_id = BRIMLO_TRY(m.one<Text>("name_or_id"));
  r.on = BRIMLO_TRY(m.one<bool>("on"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> fetch_from(args::Matches& m) {
  FolderCmd::Fetch r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.path = m.maybe<Text>("path");
  auto name = BRIMLO_TRY(m.one<Text>("from_disks"));
  // The parser accepts only the declared names, so this always finds one.
  r.from_disks = from_disks_named(name).value_or(FromDisks::Ask);
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> free_from(args::Matches& m) {
  FolderCmd::Free r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.path = m.maybe<Text>("path");
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> files_from(args::Matches& m) { return FolderCmd{FolderCmd::Files{BRIMLO_TRY(m.one<Text>("folder"))}}; }

}  // namespace

GroupPart<FolderCmd> folder_content() {
  return {{create_f3(), add(), attach(), selective(), fetch(), free(), files()},
          {{"create-f3", create_f3_from},
           {"add", add_from},
           {"attach", attach_from},
           {"selective", selective_from},
           {"fetch", fetch_from},
           {"free", free_from},
           {"files", files_from}}};
}

}  // namespace brimlo::cli::commands
