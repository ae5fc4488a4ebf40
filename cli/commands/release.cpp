// replica, update, config and verify-release.
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command replica() {
  return Command("replica")
      .group("Replica")
      .sub(Command("token").summary("(Owner) Print the token to give to a replica device"))
      .sub(Command("init")
               .arg(Arg::option("name")
                        .default_to(default_name(NameCell::ReplicaInit))
                        .about("Name of this device (default: the computer's name)"))
               .arg(Arg::option("token").needed())
               .arg(Arg::option("source", ValueType::Path)
                        .needed()
                        .about("Directory the owner writes to (shared folder, synced bucket, USB disk)"))
               .arg(Arg::option("target", ValueType::Path)
                        .needed()
                        .about("Directory on this device that will hold the encrypted copy"))
               .group("Init")
               .summary("(Replica) Set up this directory as a replica of a vault"))
      .sub(Command("run")
               .arg(Arg::flag("once").about("Run once and exit instead of looping"))
               .arg(Arg::option("interval", ValueType::U64).default_to("300"))
               .group("Run")
               .summary("(Replica) Copy new objects, verify them and record the claims"))
      .sub(Command("status").summary("(Replica) Show what this replica mirrors"))
      .as_group()
      .summary("Untrusted replica: hold and verify a vault's encrypted objects without any key to open them");
}

Result<ReplicaCmd> replica_init_from(args::Matches& m) {
  ReplicaCmd::Init r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.token = BRIMLO_TRY(m.one<Text>("token"));
  r.source = BRIMLO_TRY(m.one<Path>("source"));
  r.target = BRIMLO_TRY(m.one<Path>("target"));
  return ReplicaCmd{std::move(r)};
}

Result<ReplicaCmd> replica_run_from(args::Matches& m) {
  ReplicaCmd::Run r;
  r.once = BRIMLO_TRY(m.one<bool>("once"));
  r.interval = BRIMLO_TRY(m.one<uint64_t>("interval"));
  return ReplicaCmd{r};
}

Result<Cmd> replica_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<ReplicaCmd>(m, {{"token", empty_variant<ReplicaCmd, ReplicaCmd::Token>},
                                                          {"init", replica_init_from},
                                                          {"run", replica_run_from},
                                                          {"status", empty_variant<ReplicaCmd, ReplicaCmd::Status>}}));
  return Cmd{Cmd::Replica{std::move(command)}};
}

Command update() {
  return Command("update")
      .arg(Arg::flag("check").about("Only report whether an update exists"))
      .arg(Arg::flag("allow_single_source")
               .about("Install on the word of the download site and its signature alone when the GitHub release "
                      "cannot be reached to cross-check it"))
      .arg(Arg::flag("daily").conflicts_with("stable").about(
          "Take the latest daily build (a development build, not a release) instead of a release. The background "
          "updater never does this"))
      .arg(Arg::flag("stable").conflicts_with("daily").about(
          "Take releases (the default); on a daily build, go back to them"))
      .group("Update")
      .summary(
          "Check for a new release and install it over this binary. With `--daily`: the newest daily (test) build "
          "instead of a release, from a list signed with the separate daily key");
}

Result<Cmd> update_from(args::Matches& m) {
  Cmd::Update r;
  r.check = BRIMLO_TRY(m.one<bool>("check"));
  r.allow_single_source = BRIMLO_TRY(m.one<bool>("allow_single_source"));
  r.daily = BRIMLO_TRY(m.one<bool>("daily"));
  r.stable = BRIMLO_TRY(m.one<bool>("stable"));
  return Cmd{r};
}

Command config() {
  return Command("config")
      .arg(Arg::positional("key").about("Setting name: auto-update"))
      .arg(Arg::positional("value").about("New value: on or off"))
      .group("Config")
      .summary(
          "Show or change settings of this device. `brimlo config` lists them; `brimlo config auto-update off` stops "
          "the daily check for a new version (and, on Windows, its installation); `on` turns it back on");
}

Result<Cmd> config_from(args::Matches& m) {
  Cmd::Config r;
  r.key = m.maybe<Text>("key");
  r.value = m.maybe<Text>("value");
  return Cmd{std::move(r)};
}

Command verify_release() {
  return Command("verify-release")
      .arg(Arg::positional("file", ValueType::Path)
               .needed()
               .about("The downloaded archive (or SHA256SUMS itself, to check only the signature)"))
      .arg(Arg::option("sums", ValueType::Path).about("The checksum list (default: SHA256SUMS next to the file)"))
      .arg(Arg::option("sig", ValueType::Path).about("Its signature (default: the checksum list's path + .sig)"))
      .arg(Arg::flag("github").about("Also compare with the checksum list of the GitHub release"))
      .group("VerifyRelease")
      .summary(
          "Check a downloaded release file: the release signature on SHA256SUMS (next to the file, or fetched from the "
          "download page), then the file's SHA-256");
}

Result<Cmd> verify_release_from(args::Matches& m) {
  Cmd::VerifyRelease r;
  r.file = BRIMLO_TRY(m.one<Path>("file"));
  r.sums = m.maybe<Path>("sums");
  r.sig = m.maybe<Path>("sig");
  r.github = BRIMLO_TRY(m.one<bool>("github"));
  return Cmd{std::move(r)};
}

}  // namespace

std::vector<Entry> release_entries() {
  return {{"replica", replica, replica_from},
          {"update", update, update_from},
          {"config", config, config_from},
          {"verify-release", verify_release, verify_release_from}};
}

}  // namespace brimlo::cli::commands
