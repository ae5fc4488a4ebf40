// Records of the folder, storage, disk and share groups: one variant per
// sub-command, in the order of the group's listing, whose fields are the
// sub-command's arguments in declaration order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/from_disks.h"

namespace brimlo::cli {

using Path = std::filesystem::path;
using Text = std::string;

struct FolderCmd {
  struct Detach { Text name; };
  struct Remove { Text name; std::optional<Text> device; bool purge = false; bool yes = false; };
  struct Request { Text folder; Text role; };
  struct Requests { std::optional<Text> folder; };
  struct Approve { Text folder; Text device; std::optional<Text> role; bool yes = false; };
  struct Deny { Text folder; Text device; };
  struct Members { Text folder; };
  struct Role { Text folder; Text device; Text role; };
  struct ResolveEpoch { Text folder; uint32_t epoch = 0; Text keep; };
  struct CreateF3 { Text name; };
  struct Add { Text name; Path path; std::optional<Path> recovery_file; };
  struct Attach { Text name_or_id; Path path; bool selective = false; std::optional<Text> mode; };
  struct Selective { Text name_or_id; bool on = false; };
  struct Fetch { Text folder; std::optional<Text> path; FromDisks from_disks = FromDisks::Ask; };
  struct Free { Text folder; std::optional<Text> path; };
  struct Files { Text folder; };
  struct Ignore {
    Text folder;
    bool list = false;
    std::vector<Text> add;
    std::vector<Text> remove;
    bool local = false;
  };
  struct CheckIgnore { Text folder; Text path; };
  struct Set {
    Text folder;
    std::optional<Text> min_free;
    std::optional<bool> permissions;
    std::optional<bool> symlinks;
    std::optional<bool> xattrs;
    std::optional<bool> ownership;
  };
  struct Placement { Text folder; std::vector<Text> storage; std::vector<Text> place; bool every = false; };
  struct List {};
  struct RepairMarker { Text name; };
  struct ConfirmDeletions { Text name; bool discard = false; };
  struct Mode { Text name; std::optional<Text> mode; };
  struct Override { Text name; };
  struct Revert { Text name; };
  struct Pending { Text name; };
  struct DeletionGuard {
    Text name;
    std::optional<uint32_t> percent;
    std::optional<uint64_t> min_files;
    std::optional<uint64_t> max_files;
    bool off = false;
    bool default_ = false;  // `--default`; the keyword takes the underscore
  };
  std::variant<Detach, Remove, Request, Requests, Approve, Deny, Members, Role, ResolveEpoch, CreateF3, Add, Attach,
               Selective, Fetch, Free, Files, Ignore, CheckIgnore, Set, Placement, List, RepairMarker,
               ConfirmDeletions, Mode, Override, Revert, Pending, DeletionGuard>
      v;
};

struct StorageCmd {
  struct AddLocal {
    Text name;
    Path path;
    bool cold = false;
    bool carrier = false;
    std::vector<Text> carrier_for;
    Text place;
  };
  struct CarrierFor { Text name; std::vector<Text> devices; };
  struct AddS3 {
    Text name;
    Text endpoint;
    Text region;
    Text bucket;
    Text prefix;
    Text access_key_id;
    std::optional<Path> secret_file;  // the key itself never comes from the command line
    bool virtual_host = false;
    bool insecure_http = false;
    std::optional<Text> storage_class;
    bool cold = false;
    Text place;
  };
  struct AddRclone { Text name; Text remote; bool cold = false; Text place; };
  struct MarkRotated { Text name; };
  struct AddPool { Text name; Text place; uint32_t reserve_percent = 0; std::vector<Path> scan_root; uint32_t copies = 0; };
  struct Set { Text name; Text min_free; };
  struct List {};
  struct Remove { Text name; bool dry_run = false; bool delete_data = false; };
  struct Price {
    Text name;
    std::optional<double> gb_month;
    std::optional<double> egress;
    std::optional<double> retrieval;
    std::optional<uint32_t> min_days;
    std::optional<Text> currency;
    bool clear = false;
  };
  struct Drain {
    Text name;
    bool stop = false;
    bool plan = false;
    bool remove_when_empty = false;
    std::optional<double> budget_gb_per_day;
    bool confirm_cold_read = false;
    bool background = false;
  };
  struct Quota { Text name; std::optional<Text> bytes; std::optional<uint64_t> objects; bool clear = false; bool measure = false; };
  std::variant<AddLocal, CarrierFor, AddS3, AddRclone, MarkRotated, AddPool, Set, List, Remove, Price, Drain, Quota> v;
};

struct DiskCmd {
  struct Add { Path mount_path; Text pool; Text label; Text place; };
  struct Place { Text label; Text place; };
  struct Group { std::optional<Text> pool; std::optional<uint32_t> copies; };
  struct List { Text sort; bool reverse = false; };
  struct Suggest { std::optional<Text> pool; std::optional<Text> remind; };
  struct Check { Text label; bool full = false; };
  struct Eject { Text label; };
  struct Init { Path device; Text pool; Text label; Text place; std::optional<Text> confirm; };
  struct Insert { std::optional<Text> label; bool no_fill = false; bool no_verify = false; };
  struct Unmount { Text label; bool no_power_off = false; };
  struct FetchSet {
    std::optional<uint64_t> threshold_mib;
    std::optional<uint64_t> overhead_secs;
    std::optional<double> link_mbit;
    std::optional<double> disk_mb_per_sec;
  };
  struct PoolSet { Text pool; uint32_t verify_after_days = 0; };
  struct Retire { Text label; };
  std::variant<Add, Place, Group, List, Suggest, Check, Eject, Init, Insert, Unmount, FetchSet, PoolSet, Retire> v;
};

struct ShareCmd {
  struct Request { std::optional<Text> name; bool qr = false; };
  struct Qr { Text text; bool parts = false; bool light = false; };
  struct Create { Text folder; Text to; std::optional<Text> fingerprint; bool yes = false; Text role; };
  struct Members { Text folder; };
  struct Role { Text folder; Text member; Text role; };
  struct Revoke { Text folder; Text member; bool yes = false; };
  struct Accept {
    Text name;
    std::optional<Text> owner_words;
    std::optional<Path> storage_path;
    Text storage_name;
    std::optional<Text> s3_bucket;
    std::optional<Text> s3_endpoint;
    Text s3_region;
    Text s3_prefix;
    std::optional<Text> s3_access_key_id;
    std::optional<Path> s3_secret_file;  // the key itself never comes from the command line
    bool s3_insecure_http = false;
  };
  std::variant<Request, Qr, Create, Members, Role, Revoke, Accept> v;
};

}  // namespace brimlo::cli
