// push, pull and sync: the everyday sync commands.
#include "cli/commands/entry.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;

namespace {

Command push() {
  return Command("push").arg(Arg::positional("folder").needed()).group("Push").summary(
      "Upload local changes and publish the manifest");
}

Command pull() {
  return Command("pull").arg(Arg::positional("folder").needed()).group("Pull").summary(
      "Fetch other devices' changes and apply them");
}

Command sync() {
  return Command("sync").arg(Arg::positional("folder")).group("Sync").summary(
      "Pull then push, for one folder or all attached folders");
}

Result<Cmd> push_from(args::Matches& m) { return Cmd{Cmd::Push{BRIMLO_TRY(m.one<Text>("folder"))}}; }
Result<Cmd> pull_from(args::Matches& m) { return Cmd{Cmd::Pull{BRIMLO_TRY(m.one<Text>("folder"))}}; }
Result<Cmd> sync_from(args::Matches& m) { return Cmd{Cmd::Sync{m.maybe<Text>("folder")}}; }

}  // namespace

std::vector<Entry> sync_entries() {
  return {{"push", push, push_from}, {"pull", pull, pull_from}, {"sync", sync, sync_from}};
}

}  // namespace brimlo::cli::commands
