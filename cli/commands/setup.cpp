// init, unlock and join: putting a vault on this device or opening it.
#include "cli/commands/bucket_options.h"
#include "cli/commands/entry.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

constexpr const char* kNameHelp = "Name of this device (default: the computer's name)";

Command init() {
  return Command("init")
      .arg(Arg::option("name").default_to(default_name(NameCell::Init)).about(kNameHelp))
      .group("Init")
      .summary("Create a new vault on this device and print the vault key once");
}

Result<Cmd> init_from(args::Matches& m) {
  Cmd::Init r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  return Cmd{r};
}

Command unlock() {
  return Command("unlock")
      .arg(Arg::flag("with_recovery_key"))
      .arg(Arg::option("recovery_file", ValueType::Path)
               .value("FILE")
               .requires_arg("with_recovery_key")
               .about("File with the recovery words (24); without it BRIMLO_RECOVERY_WORDS, a pipe or a hidden prompt"))
      .group("Unlock")
      .summary(
          "Unlock the running background service with the passphrase. With --with-recovery-key it also keeps the "
          "recovery words for this session (in memory only, until it stops or is locked): folders added and folder "
          "epochs started meanwhile get their recovery copy at once");
}

Result<Cmd> unlock_from(args::Matches& m) {
  Cmd::Unlock r;
  r.with_recovery_key = BRIMLO_TRY(m.one<bool>("with_recovery_key"));
  r.recovery_file = m.maybe<Path>("recovery_file");
  return Cmd{r};
}

Command join() {
  Command c = Command("join")
                  .arg(Arg::option("name").default_to(default_name(NameCell::Join)).about(kNameHelp))
                  .arg(Arg::option("key_file", ValueType::Path)
                           .value("FILE")
                           .about("File with the vault key (64 hex digits, from `init`) or the 24 words of the "
                                  "recovery kit. Without it Brimlo reads BRIMLO_VAULT_KEY, then standard input when it "
                                  "is not a terminal, then asks (hidden). The key is never taken from the command line"))
                  .arg(Arg::option("storage_name").default_to("primary").about("Name for the storage on this device"))
                  .arg(Arg::option("storage_path", ValueType::Path)
                           .required_unless_present("s3_bucket")
                           .about("Local directory of the storage that holds the vault (or use the --s3-* options)"));
  return with_bucket_options(std::move(c), "Join through an S3-compatible bucket instead of a directory")
      .arg(Arg::flag("recovery_words")
               .about("Also give the recovery words (asked hidden, or from BRIMLO_RECOVERY_WORDS): every folder with a "
                      "recovery copy opens on this device. The vault words alone give folder names, no content"))
      .group("Join")
      .summary("Join an existing vault through a storage that holds it");
}

Result<Cmd> join_from(args::Matches& m) {
  Cmd::Join r;
  r.name = BRIMLO_TRY(m.one<Text>("name"));
  r.key_file = m.maybe<Path>("key_file");
  r.storage_name = BRIMLO_TRY(m.one<Text>("storage_name"));
  r.storage_path = m.maybe<Path>("storage_path");
  BRIMLO_TRY(take_bucket_options(m, r));
  r.recovery_words = BRIMLO_TRY(m.one<bool>("recovery_words"));
  return Cmd{std::move(r)};
}

}  // namespace

std::vector<Entry> setup_entries() {
  return {{"init", init, init_from}, {"unlock", unlock, unlock_from}, {"join", join, join_from}};
}

}  // namespace brimlo::cli::commands
