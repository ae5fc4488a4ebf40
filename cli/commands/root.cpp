#include "cli/commands/root.h"

#include <algorithm>

#include "cli/commands/entry.h"
#include "cli/device_name.h"
#include "cli/version.h"

namespace brimlo::cli {

using args::Arg;
using args::Command;

namespace commands {

namespace {

// A cell of its own per option: computed at the first build, kept for the process.
template <NameCell>
const std::string& name_cell() {
  static const std::string name = device_name::default_device_name();
  return name;
}

}  // namespace

const std::string& default_name(NameCell cell) {
  switch (cell) {
    case NameCell::Init: return name_cell<NameCell::Init>();
    case NameCell::Join: return name_cell<NameCell::Join>();
    case NameCell::ShareAccept: return name_cell<NameCell::ShareAccept>();
    case NameCell::ReplicaInit: break;
  }
  return name_cell<NameCell::ReplicaInit>();
}

}  // namespace commands

namespace {

// Every command declared so far, in no particular order; the root adds them by tag.
std::vector<commands::Entry> declared() {
  std::vector<commands::Entry> all;
  for (auto part : {commands::setup_entries, commands::sync_entries, commands::view_entries,
                    commands::integrity_entries, commands::ledger_policy_entries, commands::log_desktop_entries,
                    commands::service_entries, commands::release_entries, commands::file_manager_entries,
                    commands::share_entries, commands::disk_entries, commands::storage_entries,
                    commands::folder_entries}) {
    auto entries = part();
    all.insert(all.end(), entries.begin(), entries.end());
  }
  return all;
}

const commands::Entry* find_entry(const std::vector<commands::Entry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const std::vector<std::string_view>& top_level_names() {
  static const std::vector<std::string_view> names = {
      "init",     "unlock",    "join",     "storage",       "disk",          "folder",     "push",
      "pull",     "sync",      "move",     "backup",        "import",        "trash",      "notify",
      "history",  "status",    "changes",  "help-now",      "fetch-plan",    "fsck",       "repair",
      "dupes",    "ledger",    "gc",       "log",           "desktop",       "service",    "tray",
      "install",  "uninstall", "activity", "transfers",     "share",         "replica",    "update",
      "config",   "verify-release", "paths", "open-placeholder", "open-link", "reset",     "device",
      "pair",     "recovery",  "org",      "strongroom",    "p2p",           "policy",     "analysis",
      "search",   "forward",   "mailbox",  "verify",        "scrub",         "restic",     "advice"};
  return names;
}

Command Cmd::add_subcommands(Command root) {
  auto entries = declared();
  for (auto name : top_level_names())
    if (const auto* e = find_entry(entries, name)) root.subcommands.push_back(e->declare());
  return root;
}

Command Cli::grammar() {
  Command root("brimlo");
  root.args.push_back(Arg::option("home", args::ValueType::Path)
                          .env("BRIMLO_HOME")
                          .everywhere()
                          .about("Device directory holding keys, ledger and state"));
  root.args.push_back(Arg::flag("json").everywhere().about("Machine-readable output"));
  root.args.push_back(
      Arg::option("log_level")
          .value("LEVEL")
          .everywhere()
          .about("Detail of the local debug log: error, warn, info, debug (default) or trace, or a filter such as "
                 "`debug,brimlo_core::p2p=trace`. Overrides BRIMLO_LOG and `log_level` in config.json"));
  root.groups.push_back(args::ArgGroup{"Cli", {"home", "json", "log_level"}});
  root = Cmd::add_subcommands(std::move(root));
  root.subcommand_required = true;
  root.help_when_alone = true;
  root.version = std::string(kVersion);
  root.about = "End-to-end encrypted sync with your own storage (alpha)";
  return root;
}

Result<Cmd> Cmd::from_matches(args::Matches& root) {
  auto sub = root.take_subcommand();
  if (!sub) return args::missing_subcommand();
  const auto& names = top_level_names();
  if (std::find(names.begin(), names.end(), sub->name) == names.end()) return args::unrecognized_subcommand(sub->name);
  auto entries = declared();
  const auto* e = find_entry(entries, sub->name);
  if (!e) return args::unrecognized_subcommand(sub->name);
  return e->convert(*sub->matches);
}

std::variant<Cli, args::Exit> parse_command_line(const std::vector<std::string>& argv) {
  auto parsed = args::parse(Cli::grammar(), argv);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  auto& m = std::get<args::Matches>(parsed);
  auto cli = [&]() -> Result<Cli> {
    Cli c;
    c.home = m.maybe<Path>("home");
    c.json = BRIMLO_TRY(m.one<bool>("json"));
    c.log_level = m.maybe<Text>("log_level");
    c.command = BRIMLO_TRY(Cmd::from_matches(m));
    return c;
  }();
  // A conversion failure is shown like a refused command line, against the root.
  if (!cli.ok()) return args::refusal(Cli::grammar(), cli.error().message());
  return std::move(cli).value();
}

}  // namespace brimlo::cli
