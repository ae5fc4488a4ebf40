// The parsed command line: `Cli` with its `Cmd`, one variant per top-level
// command, the variant's index being the tag the dispatcher runs it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/group_records.h"
#include "cli/commands/p2p_record.h"
#include "cli/commands/pending.h"
#include "core/error.h"

namespace brimlo::cli {

namespace args {
struct Command;
struct Matches;
}  // namespace args

struct LedgerCmd {
  struct List {};
  struct Status {};
  struct Rebuild {
    bool from_storage = false;
    bool verify = false;
    bool no_verify = false;
    uint64_t verify_budget_mib = 0;
    bool confirm_cold_read = false;
  };
  struct CleanJunk {
    bool yes = false;
  };
  std::variant<List, Status, Rebuild, CleanJunk> v;
};

struct GcCmd {
  struct Orphans {};
  std::variant<Orphans> v;
};

struct LogCmd {
  struct Path {};
  struct Tail {
    Text component;
    size_t lines = 0;
    bool follow = false;
  };
  struct Bundle {
    std::optional<cli::Path> output;
  };
  std::variant<Path, Tail, Bundle> v;
};

struct ServiceCmd {
  struct Run {
    uint16_t port = 0;
    uint64_t interval = 0;
  };
  struct Install {
    uint64_t interval = 0;
  };
  struct Uninstall {};
  struct Remember {};
  struct Forget {};
  struct Status {};
  struct Stop {};
  std::variant<Run, Install, Uninstall, Remember, Forget, Status, Stop> v;
};

struct ReplicaCmd {
  struct Token {};
  struct Init {
    Text name;
    Text token;
    Path source;
    Path target;
  };
  struct Run {
    bool once = false;
    uint64_t interval = 0;
  };
  struct Status {};
  std::variant<Token, Init, Run, Status> v;
};

struct DeviceCmd {
  struct List {};
  struct Revoke {
    Text device;
    bool wipe = false;
    bool yes = false;
  };
  struct ResolveEpoch {
    uint32_t epoch = 0;
    Text keep;
  };
  std::variant<List, Revoke, ResolveEpoch> v;
};

struct PairCmd {
  struct Offer {
    bool qr = false;
    std::vector<Text> folders;
    Text role;
    bool yes = false;
  };
  struct Join {
    Text name;
    Text code;
    std::optional<Text> address;
  };
  std::variant<Offer, Join> v;
};

struct PolicyCmd {
  struct Set {
    Text folder;
    uint32_t min_copies = 0;
    std::vector<Text> places;
    std::optional<uint32_t> verified_within_days;
  };
  struct Clear {
    Text folder;
  };
  struct Show {};
  struct Check {};
  std::variant<Set, Clear, Show, Check> v;
};

struct BackupCmd {
  struct Add {
    Text name;
    Path dir;
    uint32_t retention_days = 0;
    std::optional<uint32_t> every_hours;
    bool manual = false;
    std::vector<Text> storage;
    std::vector<Text> place;
    bool no_initial = false;
  };
  struct List {};
  struct Snapshots { Text backup; };
  struct Take { Text backup; };
  struct Restore {
    Text backup;
    std::optional<Text> snapshot;
    Path to;
    std::vector<Text> path;
    bool overwrite = false;
    bool confirm_cold_read = false;
  };
  struct Set {
    Text backup;
    std::optional<uint32_t> retention_days;
    std::optional<uint32_t> every_hours;
    bool manual = false;
  };
  struct Stop { Text backup; bool yes = false; };
  struct Expire {};
  std::variant<Add, List, Snapshots, Take, Restore, Set, Stop, Expire> v;
};

struct Cmd {
  struct Init { Text name; };
  struct Unlock { bool with_recovery_key = false; std::optional<Path> recovery_file; };
  struct Join {
    Text name;
    std::optional<Path> key_file;
    Text storage_name;
    std::optional<Path> storage_path;
    std::optional<Text> s3_bucket;
    std::optional<Text> s3_endpoint;
    Text s3_region;
    Text s3_prefix;
    std::optional<Text> s3_access_key_id;
    std::optional<Path> s3_secret_file;
    bool s3_insecure_http = false;
    bool recovery_words = false;
  };
  struct Storage { StorageCmd command; };
  struct Disk { DiskCmd command; };
  struct Folder { FolderCmd command; };
  struct Push { Text folder; };
  struct Pull { Text folder; };
  struct Sync { std::optional<Text> folder; };
  struct Move {
    std::optional<MoveCmd> command;
    std::optional<Text> folder;
    std::optional<Text> from;
    std::optional<Text> to;
    std::vector<Text> paths;
    bool keep_source = false;
    bool job = false;
    std::optional<int64_t> idle_days;
    bool dry_run = false;
    bool confirm_cold_read = false;
    bool yes = false;
  };
  struct Backup { BackupCmd command; };
  struct Import { ImportCmd command; };
  struct Trash { TrashCmd command; };
  struct Notify { NotifyCmd command; };
  struct History { HistoryArgs args; };
  struct Status {};
  struct Changes {
    Text folder;
    std::optional<Text> path;
    std::optional<Text> device;
    std::optional<Text> user;
    std::optional<Text> since;
    size_t limit = 0;
  };
  struct HelpNow {};
  struct FetchPlan { Text folder; std::vector<Text> paths; };
  struct Fsck { bool verify = false; bool fix = false; };
  struct Repair {
    bool dry_run = false;
    bool from_cold = false;
    bool no_scan = false;
    std::optional<uint64_t> max_mib;
    std::optional<uint64_t> max_blocks;
  };
  struct Dupes { Text folder; };
  struct Ledger { std::optional<LedgerCmd> command; };
  struct Gc { GcCmd command; };
  struct Log { LogCmd command; };
  struct Desktop { uint16_t port = 0; bool no_open = false; uint64_t interval = 0; };
  struct Service { ServiceCmd command; };
  struct Tray { uint64_t interval = 0; bool open = false; };
  struct Install { uint64_t interval = 0; };
  struct Uninstall {};
  struct Activity { bool watch = false; };
  struct Transfers { bool watch = false; };
  struct Share { ShareCmd command; };
  struct Replica { ReplicaCmd command; };
  struct Update { bool check = false; bool allow_single_source = false; bool daily = false; bool stable = false; };
  struct Config { std::optional<Text> key; std::optional<Text> value; };
  struct VerifyRelease { Path file; std::optional<Path> sums; std::optional<Path> sig; bool github = false; };
  struct Paths { bool notify = false; Text action; std::vector<Path> paths; };
  struct OpenPlaceholder { Path path; };
  struct OpenLink { Text uri; };
  struct Reset { bool yes = false; };
  struct Device { DeviceCmd command; };
  struct Pair { PairCmd command; };
  struct Recovery { RecoveryCmd command; };
  struct Org { OrgCmd command; };
  struct Strongroom { bool uv = false; StrongroomCmd command; };
  struct P2p { P2pCmd command; };
  struct Policy { PolicyCmd command; };
  struct Analysis { AnalysisCmd command; };
  struct Search { std::vector<Text> query; std::optional<Text> folder; std::vector<Text> tags; };
  struct Forward { std::optional<ForwardCmd> command; };
  struct Mailbox { std::optional<MailboxCmd> command; };
  struct Verify { std::optional<VerifyCmd> command; };
  struct Scrub { std::optional<ScrubCmd> command; ScrubRunArgs args; };
  struct Restic { ResticCmd command; };
  struct Advice { int64_t idle_days = 0; std::optional<AdviceCmd> command; };

  std::variant<Init, Unlock, Join, Storage, Disk, Folder, Push, Pull, Sync, Move, Backup, Import, Trash, Notify,
               History, Status, Changes, HelpNow, FetchPlan, Fsck, Repair, Dupes, Ledger, Gc, Log, Desktop, Service,
               Tray, Install, Uninstall, Activity, Transfers, Share, Replica, Update, Config, VerifyRelease, Paths,
               OpenPlaceholder, OpenLink, Reset, Device, Pair, Recovery, Org, Strongroom, P2p, Policy, Analysis,
               Search, Forward, Mailbox, Verify, Scrub, Restic, Advice>
      v;

  size_t tag() const { return v.index(); }

  // Adds the top-level commands, in tag order, to the root command.
  static args::Command add_subcommands(args::Command root);
  // The command of the root's matches (the global options already taken out).
  static Result<Cmd> from_matches(args::Matches& root);
};

// The whole command line.
struct Cli {
  std::optional<Path> home;
  bool json = false;
  std::optional<Text> log_level;
  Cmd command;

  // The whole grammar: the root, its global options and every declared command.
  static args::Command grammar();
};

}  // namespace brimlo::cli
