// status, changes, help-now and fetch-plan: where things stand.
#include "cli/commands/entry.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command status() { return Command("status").summary("Show vault, devices, storages and folders"); }
Result<Cmd> status_from(args::Matches&) { return Cmd{Cmd::Status{}}; }

Command changes() {
  return Command("changes")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("path").about("A file, or a directory to show the changes under"))
      .arg(Arg::option("device").about("Only changes made on this device (name or id)"))
      .arg(Arg::option("user").about("Only changes by this person (organizations)"))
      .arg(Arg::option("since").about(
          "Only changes since: YYYY-MM-DD[THH:MM] (UTC), seconds since 1970, or an age (7d, 12h)"))
      .arg(Arg::option("limit", ValueType::Size).default_to("100").about("At most this many (0: all)"))
      .group("Changes")
      .summary(
          "Who changed what and when: the versions of one file (renames followed), or the recent changes in a folder "
          "or under a directory, newest first, from the signed manifests");
}

Result<Cmd> changes_from(args::Matches& m) {
  Cmd::Changes r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.path = m.maybe<Text>("path");
  r.device = m.maybe<Text>("device");
  r.user = m.maybe<Text>("user");
  r.since = m.maybe<Text>("since");
  r.limit = BRIMLO_TRY(m.one<size_t>("limit"));
  return Cmd{std::move(r)};
}

Command help_now() {
  return Command("help-now").summary(
      "Where you are now and what to do next: where your data is, what needs attention, and the next steps with the "
      "commands to run (the interface's Help page as text). Works without a vault too");
}
Result<Cmd> help_now_from(args::Matches&) { return Cmd{Cmd::HelpNow{}}; }

Command fetch_plan() {
  return Command("fetch-plan")
      .arg(Arg::positional("folder").needed())
      .arg(Arg::positional("paths").needed().many())
      .group("FetchPlan")
      .summary(
          "How files would be fetched: from pool disks (which ones, in which order) or the network, with the time and "
          "cost of each way. Run `brimlo folder fetch` to fetch");
}

Result<Cmd> fetch_plan_from(args::Matches& m) {
  Cmd::FetchPlan r;
  r.folder = BRIMLO_TRY(m.one<Text>("folder"));
  r.paths = m.all<Text>("paths");
  return Cmd{std::move(r)};
}

}  // namespace

std::vector<Entry> view_entries() {
  return {{"status", status, status_from},
          {"changes", changes, changes_from},
          {"help-now", help_now, help_now_from},
          {"fetch-plan", fetch_plan, fetch_plan_from}};
}

}  // namespace brimlo::cli::commands
