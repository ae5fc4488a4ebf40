// log and desktop: the local debug log, and the default command.
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command log() {
  return Command("log")
      .group("Log")
      .sub(Command("path").summary("Print the log directory"))
      .sub(Command("tail")
               .arg(Arg::option("component").default_to("service").about(
                   "Component: service, cli, tray, desktop-app, app, \u2026"))
               .arg(Arg::option("lines", ValueType::Size).short_letter('n').default_to("50").about("Lines to show"))
               .arg(Arg::flag("follow").short_letter('f').about("Follow the file as it grows (also across rotations)"))
               .group("Tail")
               .summary("Print the end of a log file; with -f keep printing new lines"))
      .sub(Command("bundle")
               .arg(Arg::option("output", ValueType::Path)
                        .short_letter('o')
                        .about("Output file (default: brimlo-logs-<time>.tar.zst here)"))
               .group("Bundle")
               .summary("Pack the logs, the service's status and version details into a .tar.zst for a bug report. "
                        "Check it before sharing it"))
      .as_group()
      .summary("The local debug log: where it is, follow it, pack it for a bug report");
}

Result<LogCmd> tail_from(args::Matches& m) {
  LogCmd::Tail r;
  r.component = BRIMLO_TRY(m.one<Text>("component"));
  r.lines = BRIMLO_TRY(m.one<size_t>("lines"));
  r.follow = BRIMLO_TRY(m.one<bool>("follow"));
  return LogCmd{std::move(r)};
}

Result<LogCmd> bundle_from(args::Matches& m) { return LogCmd{LogCmd::Bundle{m.maybe<Path>("output")}}; }

Result<Cmd> log_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<LogCmd>(
      m, {{"path", empty_variant<LogCmd, LogCmd::Path>}, {"tail", tail_from}, {"bundle", bundle_from}}));
  return Cmd{Cmd::Log{std::move(command)}};
}

Command desktop() {
  return Command("desktop")
      .arg(Arg::option("port", ValueType::U16).default_to("0").about("Port on 127.0.0.1 (0 = pick a free one)"))
      .arg(Arg::flag("no_open").about("Do not open a browser automatically"))
      .arg(Arg::option("interval", ValueType::U64)
               .default_to("300")
               .about("Seconds between periodic syncs (changes are synced within seconds anyway)"))
      .group("Desktop")
      .summary(
          "Start the background service and open the desktop interface in your browser (default when run without "
          "arguments)");
}

Result<Cmd> desktop_from(args::Matches& m) {
  Cmd::Desktop r;
  r.port = BRIMLO_TRY(m.one<uint16_t>("port"));
  r.no_open = BRIMLO_TRY(m.one<bool>("no_open"));
  r.interval = BRIMLO_TRY(m.one<uint64_t>("interval"));
  return Cmd{r};
}

}  // namespace

std::vector<Entry> log_desktop_entries() { return {{"log", log, log_from}, {"desktop", desktop, desktop_from}}; }

}  // namespace brimlo::cli::commands
