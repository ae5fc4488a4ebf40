// The consistency check's reports: what the check of the pack copies found
// (`Fsck3Report`) and the summary the fsck command prints (`FsckReport`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"

namespace brimlo::engine {

struct CopyFinding {
  std::string pack;  // 64 hex digits
  std::string storage;
  std::string detail;
  json::Value to_json() const;
};

struct DamagedFile {
  std::string folder;
  std::string writer;
  std::string path;
  json::Value to_json() const;
};

struct Fsck3Report {
  std::vector<CopyFinding> missing_copies;
  std::vector<CopyFinding> corrupt_copies;
  std::vector<CopyFinding> wrong_length;
  std::vector<std::string> orphans;
  std::vector<DamagedFile> damaged_files;
  std::vector<std::string> forked_devices;
  uint64_t copies_verified_now = 0;
  struct Blocks {
    uint64_t referenced = 0, live = 0, only_marked = 0, missing = 0;
  } blocks;
  json::Value to_json() const;
};

struct FsckReport {
  uint64_t chunks_referenced = 0;
  uint64_t chunks_with_storage_copy = 0;
  uint64_t chunks_verified_elsewhere = 0;
  uint64_t chunks_claimed_only = 0;
  std::vector<std::string> chunks_missing;
  uint64_t claims_without_object = 0;
  uint64_t objects_unreferenced = 0;
  uint64_t objects_verified_now = 0;
  std::vector<std::string> objects_corrupt;
  std::vector<std::string> forked_devices;
  std::vector<std::string> storages_skipped_cold;
  uint64_t objects_offline = 0;
  std::vector<std::string> disks_offline;
  uint64_t repairs_queued = 0;
  json::Value ledger_health = json::Value::object();
  std::optional<Fsck3Report> format3;
  json::Value to_json() const;
};

// The summary's fields taken from the check of the pack copies.
FsckReport summarize(const Fsck3Report& f3);
// A pack name as 32 bytes: all zero unless 64 characters long, then decoded
// pair by pair up to the first pair that is not hexadecimal.
crypto::Hash32 pack_id_of(std::string_view name);
// "{label} ({place}), last verified {date}", or "never".
std::string offline_disk_line(std::string_view label, std::string_view place, int64_t last_verified_utc);

}  // namespace brimlo::engine
