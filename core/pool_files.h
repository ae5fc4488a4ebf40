// The records of a pool of removable disks and the three files that hold them:
// the pool index `pool-<pool id>.json` in the device directory, the marker
// `.brimlo-disk.json` at each disk's root and the disk index `brimlo/index.json`
// beside the disk's objects. Also the pool's typed error and its disk-level
// helpers (space, mount scanning, read-back hashing).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/pool_disk.h"

namespace brimlo {

// Who a pool is: the same on every device of the vault for one pool name.
struct PoolIdentity {
  std::string pool_id;    // 32 lower-case hex digits
  std::string vault_tag;  // 32 lower-case hex digits, the same for every pool of the vault
  crypto::SecretKey marker_key;

  // 64 lower-case hex digits: keyed BLAKE3 over the framed pool id, disk id and time.
  std::string marker_mac(std::string_view pool_id, std::string_view disk_id, int64_t created_utc) const;
  // The identity the engine derives from the vault key for a pool's storage name.
  static PoolIdentity derive(const crypto::SecretKey& vault_key, std::string_view vault_id, std::string_view pool_name);
};

// One object of the pool index.
struct ObjectEntry {
  std::string disk;                         // first holder
  uint64_t size = 0;
  std::vector<std::string> extra;           // other holders, in the order they were added
  std::map<std::string, int64_t> checked;  // holder → when that copy was last found good

  bool holds(std::string_view disk_id) const;
  // Drops a holder; false when none is left (then `disk` is left as it was).
  bool remove_holder(std::string_view disk_id);
  // Adds a holder unless it is one already.
  void add_holder(const std::string& disk_id);

  json::Value to_json() const;
  static Result<ObjectEntry> from_json(const json::Value& v);
  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};

// The pool index file.
struct PoolIndex {
  uint32_t format = 1;
  std::string pool_id;
  std::map<std::string, ObjectEntry> objects;
  std::map<std::string, std::map<std::string, uint64_t>> pending_deletes;  // disk → key → size
  std::map<std::string, PoolDisk> disks;

  json::Value to_json() const;
  // The same as `json::pretty(to_json())`, streamed entry by entry, so that a
  // large index costs time in proportion to its size.
  std::string text() const;
  static Result<PoolIndex> from_json(const json::Value& v);
};

// The marker at a disk's root.
struct DiskMarker {
  std::string pool_id;
  std::string disk_id;
  std::string label;
  std::string vault_tag;
  int64_t created_utc = 0;
  uint32_t format = 1;
  std::string mac_hex;  // empty when the marker carries none

  json::Value to_json() const;
  static Result<DiskMarker> from_json(const json::Value& v);
  // None when the file is missing, unreadable or not a marker.
  static std::optional<DiskMarker> read(const std::filesystem::path& mount);
  friend bool operator==(const DiskMarker&, const DiskMarker&) = default;
};

// The disk's own list of what it holds, so that another device can take it in.
struct DiskIndex {
  uint32_t format = 1;
  std::string pool_id;
  std::string disk_id;
  std::string label;
  int64_t written_utc = 0;
  std::map<std::string, uint64_t> objects;
  std::string place;

  // Compact JSON, `place` only when set.
  std::string text() const;
  static Result<DiskIndex> from_json(const json::Value& v);
  // None when the file is missing, unreadable or not valid.
  static std::optional<DiskIndex> read(const std::filesystem::path& mount);
};

// The pool's typed errors, found anywhere in an error's chain with `pool_error`.
struct PoolError {
  enum class Kind { NeedsDisk, NoDiskAttached, NoRoom, WriteNotVerified };
  Kind kind = Kind::NoDiskAttached;
  std::string label;    // NeedsDisk, WriteNotVerified
  std::string disk_id;  // NeedsDisk
  std::string place;    // NeedsDisk
  std::string pool;     // NoDiskAttached, NoRoom
  uint64_t size = 0;    // NoRoom
  std::string key;      // WriteNotVerified

  static PoolError needs_disk(std::string label, std::string disk_id, std::string place);
  static PoolError no_disk_attached(std::string pool);
  static PoolError no_room(std::string pool, uint64_t size);
  static PoolError write_not_verified(std::string label, std::string key);

  std::string message() const;
  // The error value carrying this record (kind `ErrorKind::PoolError`).
  Error error() const;
};
std::optional<PoolError> pool_error(const Error& e);

// The file-system check that `fsck` ran on a disk's partition, as the engine fills it.
struct DiskFsck {
  std::string partition;
  int64_t code = 0;
  std::string verdict;  // "clean", "corrected", "uncorrected", "failed"
  std::string summary;
  std::string stderr_text;
  int64_t checked_utc = 0;
};

// One status row per disk of a pool.
struct DiskStatus {
  std::string pool;
  std::string place;
  std::string label;
  std::string disk_id;
  bool attached = false;
  std::optional<std::string> mount;
  std::optional<uint64_t> free_bytes;
  uint64_t capacity_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t objects = 0;
  int64_t last_seen_utc = 0;
  int64_t last_verified_utc = 0;
  uint64_t pending_deletes = 0;
  bool retired = false;
  uint64_t reserve_bytes = 0;
  int64_t space_measured_utc = 0;
  uint64_t pending_delete_bytes = 0;
  uint64_t reclaimable_bytes = 0;
  uint32_t verify_after_days = 0;
  std::optional<int64_t> oldest_check_utc;
  uint64_t copies_overdue = 0;
  uint64_t bytes_overdue = 0;
  double overdue_share = 0;
  int64_t write_failed_utc = 0;
  bool failing = false;
  std::optional<std::string> failing_reason;
  std::optional<DiskFsck> fsck;
  std::optional<uint64_t> unneeded_objects;
  std::optional<uint64_t> unneeded_bytes;
  std::optional<uint64_t> only_copy_objects;
  std::optional<uint64_t> only_copy_bytes;
  std::optional<uint64_t> only_copy_overdue;
  std::optional<uint64_t> lacking_bytes;
  std::optional<uint64_t> fill_potential_bytes;
  std::optional<uint64_t> repair_objects;
  std::optional<uint64_t> fetch_objects;
  std::optional<uint64_t> fetch_bytes;

  // For the local API: an array of objects, keys in ascending order.
  static json::Value list_to_json(const std::vector<DiskStatus>& rows);
  // Orders rows that the sort column finds equal: lower-cased labels, labels, pools.
  // Under `reverse` the order is reversed for the columns "name" and "label" only.
  static bool tie_before(const DiskStatus& a, const DiskStatus& b, std::string_view column, bool reverse);
};

namespace pool {

// Free and total bytes of the file system under `dir`; none when it cannot be
// asked. A directory given a size limit reports that limit as its total and the
// limit less the bytes under its `brimlo/packs` and `brimlo/chunks` as free.
std::optional<std::pair<uint64_t, uint64_t>> disk_space(const std::filesystem::path& dir);
// The process-wide size limits; `std::nullopt` removes one.
void set_size_limit(const std::filesystem::path& dir, std::optional<uint64_t> limit);

// BLAKE3 of a file as it reads back now, in 8 KiB blocks.
Result<crypto::Hash32> read_back_hash(const std::filesystem::path& path);

// The directories `depth` levels below each root that hold a readable marker,
// each directory once, roots in order. Symbolic links are not followed.
std::vector<std::pair<std::filesystem::path, DiskMarker>> scan_mounts(
    const std::vector<std::pair<std::filesystem::path, int>>& roots);

// Where this machine mounts removable volumes, as (root, depth) pairs: every
// mount point itself, and the directories below /media and /mnt.
std::vector<std::pair<std::filesystem::path, int>> volume_roots();
// Replaces `volume_roots` while it lives (tests: directories standing in for disks).
class ScopedVolumeRoots {
 public:
  explicit ScopedVolumeRoots(std::vector<std::pair<std::filesystem::path, int>> roots);
  ~ScopedVolumeRoots();
  ScopedVolumeRoots(const ScopedVolumeRoots&) = delete;
  ScopedVolumeRoots& operator=(const ScopedVolumeRoots&) = delete;
  // Changes the stand-in list (a disk plugged in or pulled out).
  void set(std::vector<std::pair<std::filesystem::path, int>> roots);

 private:
  std::optional<std::vector<std::pair<std::filesystem::path, int>>> previous_;
};

// Asks the device to write everything under a directory to stable storage;
// failures are ignored.
void full_sync_dir(const std::filesystem::path& dir);

// Whether the text is 64 hexadecimal digits of either case.
bool is_hex64(std::string_view s);
// The last "/"-separated component of a key (the whole key without "/").
std::string_view key_name(std::string_view key);

}  // namespace pool
}  // namespace brimlo
