// folder: the group, and detaching, removing and the membership of folders.
// The other sub-commands are in folder_content.cpp, folder_rules.cpp and folder_safety.cpp.
#include "cli/commands/entry.h"
#include "cli/commands/trees.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg folder_arg() { return Arg::positional("folder").needed(); }

Command detach() {
  return Command("detach")
      .arg(Arg::positional("name").needed())
      .group("Detach")
      .summary("Stop syncing a folder on this device; its files stay where they are");
}

Command remove() {
  return Command("remove")
      .arg(Arg::positional("name").needed().about("The folder (with DEVICE: the folder's name or id)"))
      .arg(Arg::positional("device").about("Format 3: the device to remove (name or id)"))
      .arg(Arg::flag("purge").conflicts_with("device"))
      .arg(Arg::flag("yes"))
      .group("Remove")
      .summary("Remove a folder from the vault on every device (files already on devices stay). --purge "
               "also deletes its encrypted data from the storages")
      .details("Remove a folder from the vault on every device (files already on devices stay). --purge also deletes its "
               "encrypted data from the storages.\n\n"
               "With a DEVICE (storage format 3): remove that device from the folder. This starts a new folder epoch the "
               "device never gets; what it already read stays readable to it. Asks first; --yes skips the question.");
}

Command request() {
  return Command("request")
      .arg(folder_arg().about("The folder (name or id)"))
      .arg(Arg::option("role").default_to("editor").about("The role you ask for: editor or viewer"))
      .group("Request")
      .summary("Storage format 3: ask the folder's owners for access. Prints this device's six words, which an owner "
               "compares before approving");
}

Command requests() {
  return Command("requests")
      .arg(Arg::positional("folder"))
      .group("Requests")
      .summary("Storage format 3: requests waiting for an owner of FOLDER (default: every folder this device owns), "
               "with each device's name and six words");
}

Command approve() {
  return Command("approve")
      .arg(folder_arg())
      .arg(Arg::positional("device").needed().about("The requesting device (name or id)"))
      .arg(Arg::option("role").about("The role to give (default: the one asked for): editor or viewer"))
      .arg(Arg::flag("yes").about("Skip the question (only when you compared the words already)"))
      .group("Approve")
      .summary("Storage format 3: approve a request. Shows the device's name and six words and asks \"Do the six "
               "words match?\"; a grant follows");
}

Command deny() {
  return Command("deny")
      .arg(folder_arg())
      .arg(Arg::positional("device").needed())
      .group("Deny")
      .summary("Storage format 3: deny a request");
}

Command members() {
  return Command("members")
      .arg(folder_arg())
      .group("Members")
      .summary("Storage format 3: a folder's participants with their roles, denied devices and pending requests");
}

Command role() {
  return Command("role")
      .arg(folder_arg())
      .arg(Arg::positional("device").needed())
      .arg(Arg::positional("role").needed())
      .group("Role")
      .summary("Storage format 3: change a participant's role (owner, editor or viewer)");
}

Command resolve_epoch() {
  return Command("resolve-epoch")
      .arg(folder_arg())
      .arg(Arg::positional("epoch", ValueType::U32).needed().about("The folder epoch number (see `brimlo folder members`)"))
      .arg(Arg::option("keep").needed().about("The device whose epoch to keep (name or id)"))
      .group("ResolveEpoch")
      .summary("Storage format 3: two owners started the same folder epoch at once; keep the epoch of one of them");
}

Result<FolderCmd> detach_from(args::Matches& m) { return FolderCmd{FolderCmd::Detach{BRIMLO_TRY(m.one<Text>("name"))}}; }

Result<FolderCmd> remove_from(args::Matches& m) {
  FolderCmd::Remove r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.device = m.maybe<Text>("device");
  r.purge = BRIMLO_TRY(m.one<bool>("purge"));
  r.yes = BRIMLO_TRY(m.one<bool>("yes"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> request_from(args::Matches& m) {
  FolderCmd::Request r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.role = BRIMLO_TRY(m.one<Text>("role"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> requests_from(args::Matches& m) { return FolderCmd{FolderCmd::Requests{m.maybe<Text>("folder")}}; }

Result<FolderCmd> approve_from(args::Matches& m) {
  FolderCmd::Approve r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.device = BRIMLO_TRY(m.one<Text>("device"));
  r.role = m.maybe<Text>("role");
  r.yes = BRIMLO_TRY(m.one<bool>("yes"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> deny_from(args::Matches& m) {
  FolderCmd::Deny r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.device = BRIMLO_TRY(m.one<Text>("device"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> members_from(args::Matches& m) {
  return FolderCmd{FolderCmd::Members{BRIMLO_TRY(m.one<Text>("folder"))}};
}

Result<FolderCmd> role_from(args::Matches& m) {
  FolderCmd::Role r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.device = BRIMLO_TRY(m.one<Text>("device"));
  r.role = BRIMLO_TRY(m.one<Text>("role"));
  return FolderCmd{std::move(r)};
}

Result<FolderCmd> resolve_epoch_from(args::Matches& m) {
  FolderCmd::ResolveEpoch r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.epoch = BRIMLO_TRY(m.one<uint32_t>("epoch"));
  r.keep = BRIMLO_TRY(m.one<Text>("keep"));
  return FolderCmd{std::move(r)};
}

std::vector<GroupPart<FolderCmd>> folder_parts() {
  return {folder_membership(), folder_content(), folder_rules(), folder_safety()};
}

Command folder() {
  return with_parts(Command("folder").group("Folder"), folder_parts()).as_group().summary("Manage folders");
}

Result<Cmd> folder_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<FolderCmd>(m, converters_of(folder_parts())));
  return Cmd{Cmd::Folder{std::move(command)}};
}

}  // namespace

GroupPart<FolderCmd> folder_membership() {
  return {{detach(), remove(), request(), requests(), approve(), deny(), members(), role(), resolve_epoch()},
          {{"detach", detach_from},
           {"remove", remove_from},
           {"request", request_from},
           {"requests", requests_from},
           {"approve", approve_from},
           {"deny", deny_from},
           {"members", members_from},
           {"role", role_from},
           {"resolve-epoch", resolve_epoch_from}}};
}

std::vector<Entry> folder_entries() { return {{"folder", folder, folder_from}}; }

}  // namespace brimlo::cli::commands
