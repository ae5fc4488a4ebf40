// folder: ignore rules, settings on this device, placement, and the list of folders.
#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg folder_arg() { return Arg::positional("folder").needed(); }

Command ignore() {
  return Command("ignore")
      .arg(folder_arg())
      .arg(Arg::flag("list").about("List the rules (what happens without --add or --remove)"))
      .arg(Arg::option("add").append().allowing_hyphen().about(
          "Add a pattern (repeatable), e.g. --add '*.tmp' --add 'build/'"))
      .arg(Arg::option("remove").append().allowing_hyphen().about("Remove a pattern (repeatable)"))
      .arg(Arg::flag("local").about("This device's own patterns instead of the synced file"))
      .group("Ignore")
      .summary("Show or change a folder's ignore rules (gitignore syntax): the `.brimloignore` at the folder's root, "
               "which every device shares, or with --local this device's own patterns, which are not synced");
}

Command check_ignore() {
  return Command("check-ignore")
      .arg(folder_arg())
      .arg(Arg::positional("path").needed())
      .group("CheckIgnore")
      .summary("Whether a path of a folder is ignored on this device, and by which pattern. A trailing / asks about "
               "a directory");
}

Arg on_off(std::string id) { return Arg::option(std::move(id), ValueType::BoolWord).value("on|off"); }

Command set() {
  return Command("set")
      .arg(folder_arg())
      .arg(Arg::option("min_free").about("Free space kept on the disk holding the folder: downloads into it stop below "
                                         "it, e.g. 5% or 10GB (\"default\": 5 %)"))
      .arg(on_off("permissions"))
      .arg(on_off("symlinks"))
      .arg(on_off("xattrs"))
      .arg(on_off("ownership"))
      .group("Set")
      .summary("Show or change a folder's settings on this device: which file metadata it syncs (permissions, "
               "symbolic links and extended attributes on by default, ownership off by default) and the free space "
               "kept on its disk");
}

Command placement() {
  return Command("placement")
      .arg(folder_arg())
      .arg(Arg::option("storage").append().about("A storage that takes the folder's blocks (repeatable)"))
      .arg(Arg::option("place").append().about(
          "Every storage at this place takes them (repeatable): home, cloud, offsite, ..."))
      .arg(Arg::flag("every").conflicts_with("storage").conflicts_with("place").about("Back to every storage"))
      .group("Placement")
      .summary("Show or set which storages a folder's blocks are written to (default: every storage)");
}

Result<FolderCmd> ignore_from(args::Matches& m) {
  FolderCmd::Ignore r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.list = BRIMLO_TRY(m.one<bool>("list"));
  r.add = m.all<Text>("add");
  r.remove = m.all<Text>("remove");
  r.local = BRIMLO_TRY(m.one<bool>("local"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> check_ignore_from(args::Matches& m) {
  FolderCmd::CheckIgnore r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.path = BRIMLO_TRY(m.one<Text>("path"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> set_from(args::Matches& m) {
  FolderCmd::Set r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.min_free = m.maybe<Text>("min_free");
  r.permissions = m.maybe<bool>("permissions");
  r.symlinks = m.maybe<bool>("symlinks");
  r.xattrs = m.maybe<bool>("xattrs");
  r.ownership = m.maybe<bool>("ownership");
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> placement_from(args::Matches& m) {
  FolderCmd::Placement r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.storage = m.all<Text>("storage");
  r.place = m.all<Text>("place");
  r.every = BRIMLO_TRY(m.one<bool>("every"));
  return FolderCmd{std::move(r)};
}

}  // namespace

GroupPart<FolderCmd> folder_rules() {
  return {{ignore(), check_ignore(), set(), placement(), Command("list")},
          {{"ignore", ignore_from},
           {"check-ignore", check_ignore_from},
           {"set", set_from},
           {"placement", placement_from},
           {"list", empty_variant<FolderCmd, FolderCmd::List>}}};
}

}  // namespace brimlo::cli::commands
