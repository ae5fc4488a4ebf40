// paths, open-placeholder, open-link and reset: what the desktop runs for the
// user, and forgetting this device's vault configuration.
#include "cli/commands/entry.h"

namespace brimlo::cli::commands {

using args::Arg;
using args::Command;
using args::ValueType;

namespace {

Command paths() {
  return Command("paths")
      .arg(Arg::flag("notify").about("Report failures as a desktop notification or message box (no terminal)"))
      .arg(Arg::positional("action").needed().one_of({"fetch", "free"}))
      .arg(Arg::positional("paths", ValueType::Path).needed().many())
      .group("Paths")
      .summary(
          "Download (fetch) or free files given by their paths on disk, through the running background service when "
          "there is one; used by file-manager actions");
}

Result<Cmd> paths_from(args::Matches& m) {
  Cmd::Paths r;
  r.notify = BRIMLO_TRY(m.one<bool>("notify"));
  r.action = BRIMLO_TRY(m.one<Text>("action"));
  r.paths = m.all<Path>("paths");
  return Cmd{std::move(r)};
}

Command open_placeholder() {
  return Command("open-placeholder")
      .arg(Arg::positional("path", ValueType::Path).needed())
      .group("OpenPlaceholder")
      .summary("Download a placeholder and open the file (double-click on a .brimlo-placeholder)");
}

Result<Cmd> open_placeholder_from(args::Matches& m) {
  return Cmd{Cmd::OpenPlaceholder{BRIMLO_TRY(m.one<Path>("path"))}};
}

Command open_link() {
  return Command("open-link")
      .arg(Arg::positional("uri").needed())
      .group("OpenLink")
      .unlisted()
      .summary(
          "Open a brimlo:// invitation link in the interface (the system calls this when a link or a QR code scanned "
          "with the phone or computer camera is opened)");
}

Result<Cmd> open_link_from(args::Matches& m) { return Cmd{Cmd::OpenLink{BRIMLO_TRY(m.one<Text>("uri"))}}; }

Command reset() {
  return Command("reset").arg(Arg::flag("yes")).group("Reset").summary(
      "Alpha: forget this device's vault configuration (keys, ledger, state, grants) and start over. Files in folders "
      "stay");
}

Result<Cmd> reset_from(args::Matches& m) { return Cmd{Cmd::Reset{BRIMLO_TRY(m.one<bool>("yes"))}}; }

}  // namespace

std::vector<Entry> file_manager_entries() {
  return {{"paths", paths, paths_from},
          {"open-placeholder", open_placeholder, open_placeholder_from},
          {"open-link", open_link, open_link_from},
          {"reset", reset, reset_from}};
}

}  // namespace brimlo::cli::commands
