// The phrases that name a task. They also serve views reported by other
// processes and devices, so they cover kinds and phases this program may not set.
#include <algorithm>

#include <fmt/format.h>

#include "core/activity.h"

namespace brimlo::activity {
namespace {

struct Phrase {
  std::string_view kind;
  std::string_view phase;  // empty: any phase
  std::string_view text;   // "{}" stands for the subject
};

// The first row whose kind matches and whose phase matches (or is empty) wins.
constexpr Phrase kPhrases[] = {
    {"fsck", "verify", "verifying every block of the vault"},
    {"fsck", "", "checking the vault"},
    {"scrub", "disk", "checking disk «{}» for bit rot"},
    {"scrub", "files", "checking the files of folder «{}» for bit rot"},
    {"scrub", "cache", "checking the block cache for bit rot"},
    {"scrub", "", "checking storage «{}» for bit rot"},
    {"drain", "records", "copying the records off storage «{}»"},
    {"drain", "", "draining storage «{}»"},
    {"upload", "", "uploading folder «{}»"},
    {"repair", "", "repairing damaged block copies"},
    {"verify", "", "verifying stored blocks"},
    {"restic", "backup", "backing up the mirror with restic"},
    {"restic", "forget", "removing old restic snapshots"},
    {"restic", "repo_check", "checking the restic repository"},
    {"restic", "", "checking that the restic mirror is complete"},
    {"import", "list", "listing the files to import into folder «{}»"},
    {"import", "cleanup", "removing safely stored source files of folder «{}»"},
    {"import", "", "importing into folder «{}»"},
    {"restore", "", "restoring backup «{}»"},
    {"forward", "", "forwarding blocks to the storages for «{}»"},
    {"mailbox", "stage", "copying blocks from disk «{}» to the mailbox"},
    {"mailbox", "", "writing staged blocks to the disks and storages docked now"},
    {"download", "file", "fetching a file of folder «{}»"},
    {"download", "export", "decrypting a file of folder «{}»"},
    {"download", "", "fetching changes to folder «{}»"},
    {"sync_scan", "", "looking for changes in folder «{}»"},
    {"disk_fill", "", "filling disk «{}»"},
    {"disk_init", "", "preparing disk «{}»"},
    {"disk_fsck", "", "checking the file system of disk «{}»"},
    {"data_move", "", "moving the data of folder «{}»"},
    {"disk_check", "fill", "filling disk «{}»"},
    {"disk_check", "verify", "checking the blocks of disk «{}»"},
    {"disk_check", "", "checking disk «{}»"},
    {"disk_fetch", "write", "writing files fetched from disk «{}»"},
    {"disk_fetch", "", "copying blocks from disk «{}»"},
    {"disk_insert", "tidy", "tidying disk «{}»"},
    {"disk_insert", "fill", "filling disk «{}»"},
    {"disk_insert", "verify", "checking the blocks of disk «{}»"},
    {"disk_insert", "", "bringing disk «{}» up to date"},
    {"disk_unmount", "", "unmounting disk «{}»"},
    {"folder_purge", "", "deleting the data of folder «{}»"},
    {"backup_snapshot", "", "taking a snapshot of backup «{}»"},
    {"storage_removal", "delete", "deleting the data on storage «{}»"},
    {"storage_removal", "", "copying blocks off storage «{}»"},
    {"strongroom_convert", "", "re-encrypting folder «{}» for the Strongroom"},
};

std::string fill(std::string_view text, std::string_view subject) {
  size_t at = text.find("{}");
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += subject;
  out += text.substr(at + 2);
  return out;
}

}  // namespace

std::string describe(const TaskView& v) {
  std::string out;
  bool found = false;
  for (const auto& p : kPhrases) {
    if (p.kind == v.kind && (p.phase.empty() || p.phase == v.phase)) {
      out = fill(p.text, v.subject);
      found = true;
      break;
    }
  }
  if (!found) {
    out = v.kind;
    std::replace(out.begin(), out.end(), '_', ' ');
    if (!v.subject.empty()) out += fmt::format(" «{}»", v.subject);
  }
  if (v.detail) out += fmt::format(" ({})", *v.detail);
  return out;
}

}  // namespace brimlo::activity
