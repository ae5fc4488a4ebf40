// share: sharing a folder with another person's device, and accepting one.
#include "cli/commands/bucket_options.h"
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command request() {
  return Command("request")
      .arg(Arg::option("name").about("Your name, bound to the code (the owner sees it, and it is part of the fingerprint)"))
      .arg(Arg::flag("qr").about("Also show the code as a QR code for the owner to scan"))
      .group("Request")
      .summary(
          "(Recipient) Print a request code for this device and its fingerprint (six words); the owner shares the "
          "folder with it after comparing the words with you. Asks for the passphrase this device will have: the "
          "request's keys wait sealed under it, and `share accept` needs the same one");
}

Command qr() {
  return Command("qr")
      .arg(Arg::positional("text").needed().about("The request code (bsr1…) or brimlo:// link"))
      .arg(Arg::flag("parts").about(
          "Show it as a sequence of smaller codes, one after another, for cameras that cannot read the dense one (the "
          "Brimlo scanner collects them; Ctrl-C stops)"))
      .arg(Arg::flag("light").about("The terminal has dark text on a light background"))
      .group("Qr")
      .summary("Show a request code or a brimlo:// link as QR codes in the terminal");
}

Command create() {
  return Command("create")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::option("to").needed().about("The recipient's request code (`brimlo share request` prints it)"))
      .arg(Arg::option("fingerprint")
               .about("The fingerprint the requester read to you; it must match the code's (skips the question)"))
      .arg(Arg::flag("yes").about("Share without asking whether the fingerprint matches (you compared it some other way)"))
      .arg(Arg::option("role").default_to("editor").about(
          "What the recipient may do: editor (read and write) or viewer (read only: nothing it changes is accepted by "
          "your devices or the editors)"))
      .group("Create")
      .summary(
          "(Owner) Share a folder with another person's device, from its request code: the folder key is sealed to "
          "the code's key (hybrid X25519 + ML-KEM-768) in a grant on your storage, and nothing secret travels "
          "otherwise. Before sharing, compare the code's six-word fingerprint with the requester (call them, or "
          "meet): it proves the code is theirs. Then tell them the storage and this device's six words, which they "
          "compare when they accept");
}

Command members() {
  return Command("members")
      .arg(Arg::positional("folder").needed())
      .group("Members")
      .summary("(Owner) Who has access to a shared folder, with each member's role: your devices and members (current "
               "and removed)");
}

Command role() {
  return Command("role")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("member").needed().about("Member name or device id (see `share members`)"))
      .arg(Arg::positional("role").needed().about("viewer or editor"))
      .group("Role")
      .summary("(Owner) Make a member a viewer (read only) or an editor (read and write). What a viewer wrote while it "
               "was an editor stays; what it writes from now on is not accepted");
}

Command revoke() {
  return Command("revoke")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("member").needed())
      .arg(Arg::flag("yes"))
      .group("Revoke")
      .summary("(Owner) Remove a member (name, device id or fingerprint words), or `all`: the folder gets a new key "
               "for everything written from now on");
}

Command accept() {
  Command c = Command("accept")
                  .arg(Arg::option("name")
                           .default_to(default_name(NameCell::ShareAccept))
                           .about("Name of this device (default: the computer's name)"))
                  .arg(Arg::option("owner_words").value("WORDS").about(
                      "The six words the owner's device showed when it shared the folder. Without them the only "
                      "folder shared with this request on the storage is taken"))
                  .arg(Arg::option("storage_path", ValueType::Path)
                           .required_unless_present("s3_bucket")
                           .about("Storage directory that both users can reach and that holds the owner's vault"))
                  .arg(Arg::option("storage_name").default_to("shared"));
  return with_bucket_options(std::move(c), "Accept through an S3-compatible bucket instead of a directory")
      .group("Accept")
      .summary(
          "(Recipient) Accept a shared folder into a new device directory (one per shared vault), through a "
          "directory or an S3 bucket that both users can reach. The request made in this directory becomes the "
          "device's keys");
}

Command share() {
  return Command("share")
      .group("Share")
      .sub(request())
      .sub(qr())
      .sub(create())
      .sub(members())
      .sub(role())
      .sub(revoke())
      .sub(accept())
      .as_group()
      .summary("Share a folder with another Brimlo user, or accept a folder shared with you");
}

Result<ShareCmd> request_from(args::Matches& m) {
  ShareCmd::Request r;
  r.name = m.maybe<Text>("name");
  r.qr = BRIMLO_TRY(m.one<bool>("qr"));
  return ShareCmd{std::move(r)};
}

Result<ShareCmd> qr_from(args::Matches& m) {
  ShareCmd::Qr r;
  r.text = BRIMLO_TRY(m.one<Text>("text"));
  r.parts = BRIMLO_TRY(m.one<bool>("parts"));
  r.light = BRIMLO_TRY(m.one<bool>("light"));
  return ShareCmd{std::move(r)};
}

Result<ShareCmd> create_from(args::Matches& m) {
  ShareCmd::Create r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.to = BRIMLO_TRY(m.one<Text>("to"));
  r.fingerprint = m.maybe<Text>("fingerprint");
  r.yes = BRIMLO_TRY(m.one<bool>("yes"));
  r.role = BRIMLO_TRY(m.one<Text>("role"));
  return ShareCmd{std::move(r)};
}

Result<ShareCmd> members_from(args::Matches& m) {
  return ShareCmd{ShareCmd::Members{BRIMLO_TRY(m.one<Text>("folder"))}};
}

Result<ShareCmd> role_from(args::Matches& m) {
  ShareCmd::Role r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.member = BRIMLO_TRY(m.one<Text>("member"));
  r.role = BRIMLO_TRY(m.one<Text>("role"));
  return ShareCmd{std::move(r)};
}

Result<ShareCmd> revoke_from(args::Matches& m) {
  ShareCmd::Revoke r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.member = BRIMLO_TRY(m.one<Text>("member"));
  r.yes = BRIMLO_TRY(m.one<bool>("yes"));
  return ShareCmd{std::move(r)};
}

Result<ShareCmd> accept_from(args::Matches& m) {
  ShareCmd::Accept r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.owner_words = m.maybe<Text>("owner_words");
  r.storage_path = m.maybe<Path>("storage_path");
  r.storage_name = BRIMLO_TRY(m.one<Text>("storage_name"));
  BRIMLO_TRY(take_bucket_options(m, r));
  return ShareCmd{std::move(r)};
}

Result<Cmd> share_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<ShareCmd>(m, {{"request", request_from},
                                                        {"qr", qr_from},
                                                        {"create", create_from},
                                                        {"members", members_from},
                                                        {"role", role_from},
                                                        {"revoke", revoke_from},
                                                        {"accept", accept_from}}));
  return Cmd{Cmd::Share{std::move(command)}};
}

}  // namespace

std::vector<Entry> share_entries() { return {{"share", share, share_from}}; }

}  // namespace brimlo::cli::commands
