// One top-level command as the root builder and the conversion see it: its
// declaration and the conversion of its matches into its `Cmd` variant.
#pragma once

#include <string_view>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/records.h"
#include "core/error.h"

namespace brimlo::cli::commands {

struct Entry {
  std::string_view name;
  args::Command (*declare)();
  Result<Cmd> (*convert)(args::Matches&);
};

// The declared commands, by the file that declares them.
std::vector<Entry> setup_entries();         // init, unlock, join
std::vector<Entry> sync_entries();          // push, pull, sync
std::vector<Entry> view_entries();          // status, changes, help-now, fetch-plan
std::vector<Entry> integrity_entries();     // fsck, repair, dupes
std::vector<Entry> ledger_policy_entries(); // ledger, gc, policy
std::vector<Entry> log_desktop_entries();   // log, desktop
std::vector<Entry> service_entries();       // service, tray, install, uninstall, activity, transfers
std::vector<Entry> release_entries();       // replica, update, config, verify-release
std::vector<Entry> file_manager_entries();  // paths, open-placeholder, open-link, reset
std::vector<Entry> share_entries();         // share
std::vector<Entry> disk_entries();          // disk
std::vector<Entry> storage_entries();       // storage
std::vector<Entry> folder_entries();        // folder

// The computer's name, computed once per process for each option that defaults to it.
enum class NameCell { Init, Join, ReplicaInit, ShareAccept };
const std::string& default_name(NameCell cell);

}  // namespace brimlo::cli::commands
