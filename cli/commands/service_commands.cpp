// service, tray, install, uninstall, activity and transfers: the background
// service and the live views of what it does.
#include "cli/commands/entry.h"
#include "cli/commands/group.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Arg interval() { return Arg::option("interval", ValueType::U64).default_to("300"); }

Command service() {
  return Command("service")
      .group("Service")
      .sub(Command("run")
               .arg(Arg::option("port", ValueType::U16).default_to("0"))
               .arg(interval())
               .group("Run")
               .summary("Run in the foreground (used by the launch agent, systemd and the menu-bar app)"))
      .sub(Command("install").arg(interval()).group("Install").summary(
          "Start at login (macOS launch agent, systemd user unit)"))
      .sub(Command("uninstall").summary("Stop starting at login"))
      .sub(Command("remember").summary(
          "Keep the passphrase so the service unlocks itself after a restart: in the desktop keyring, else (also over "
          "SSH) encrypted with systemd-creds, else in the kernel keyring (until restart). Says which one was used"))
      .sub(Command("forget").summary("Remove the remembered passphrase from every place `remember` may have put it"))
      .sub(Command("status").summary("Show whether the service is running and what it did last"))
      .sub(Command("stop").summary(
          "Stop the background service. On Linux, stop the systemd user unit; otherwise ask the running process to "
          "quit"))
      .as_group()
      .summary("Background service: watches folders, syncs on change and on a timer, serves the local API");
}

Result<ServiceCmd> run_from(args::Matches& m) {
  ServiceCmd::Run r;
  r.port = BRIMLO_TRY(m.one<uint16_t>("port"));
  r.interval = BRIMLO_TRY(m.one<uint64_t>("interval"));
  return ServiceCmd{r};
}

Result<ServiceCmd> install_from(args::Matches& m) {
  return ServiceCmd{ServiceCmd::Install{BRIMLO_TRY(m.one<uint64_t>("interval"))}};
}

Result<Cmd> service_from(args::Matches& m) {
  auto command = BRIMLO_TRY(convert_group<ServiceCmd>(m, {{"run", run_from},
                                                          {"install", install_from},
                                                          {"uninstall", empty_variant<ServiceCmd, ServiceCmd::Uninstall>},
                                                          {"remember", empty_variant<ServiceCmd, ServiceCmd::Remember>},
                                                          {"forget", empty_variant<ServiceCmd, ServiceCmd::Forget>},
                                                          {"status", empty_variant<ServiceCmd, ServiceCmd::Status>},
                                                          {"stop", empty_variant<ServiceCmd, ServiceCmd::Stop>}}));
  return Cmd{Cmd::Service{command}};
}

Command tray() {
  return Command("tray")
      .arg(interval())
      .arg(Arg::flag("open").about("Open the desktop interface right away"))
      .group("Tray")
      .summary("Desktop app: system tray icon that runs and supervises the background service (Linux, Windows)");
}

Result<Cmd> tray_from(args::Matches& m) {
  Cmd::Tray r;
  r.interval = BRIMLO_TRY(m.one<uint64_t>("interval"));
  r.open = BRIMLO_TRY(m.one<bool>("open"));
  return Cmd{r};
}

Command install() {
  return Command("install").arg(interval()).group("Install").summary(
      "Install on this computer: the binary on PATH, the background service and tray at login, an application menu "
      "entry (Linux: no root needed)");
}

Result<Cmd> install_cmd_from(args::Matches& m) { return Cmd{Cmd::Install{BRIMLO_TRY(m.one<uint64_t>("interval"))}}; }

Command uninstall() { return Command("uninstall").summary("Undo `install`; the vault and folders stay"); }
Result<Cmd> uninstall_from(args::Matches&) { return Cmd{Cmd::Uninstall{}}; }

Command activity() {
  return Command("activity")
      .arg(Arg::flag("watch").about("Refresh every two seconds until interrupted"))
      .group("Activity")
      .summary(
          "What this device and the other devices of the vault are doing right now (checking a disk, uploading a "
          "folder, ...), with progress and the estimated finish. Asks the background service, which asks the peers");
}

Result<Cmd> activity_from(args::Matches& m) { return Cmd{Cmd::Activity{BRIMLO_TRY(m.one<bool>("watch"))}}; }

Command transfers() {
  return Command("transfers")
      .arg(Arg::flag("watch").about("Refresh every second until interrupted"))
      .group("Transfers")
      .summary(
          "Uploads and downloads running now in the background service: each file with its progress and speed, and "
          "the traffic with every peer");
}

Result<Cmd> transfers_from(args::Matches& m) { return Cmd{Cmd::Transfers{BRIMLO_TRY(m.one<bool>("watch"))}}; }

}  // namespace

std::vector<Entry> service_entries() {
  return {{"service", service, service_from},       {"tray", tray, tray_from},
          {"install", install, install_cmd_from},   {"uninstall", uninstall, uninstall_from},
          {"activity", activity, activity_from},    {"transfers", transfers, transfers_from}};
}

}  // namespace brimlo::cli::commands
