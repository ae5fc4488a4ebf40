// `PoolStorage`: one storage made of removable disks that are attached now and
// then. Objects land on attached disks with room, one copy per distinct place up
// to the pool's `copies`, and count only once read back. The pool index in the
// device directory says which disk holds which object, so listings answer with
// every disk away; reads need a disk that holds the object, and deletes for
// absent disks wait for their return.
//
// One lock guards the index and the disk records; writes, deletes, checks and
// status rows hold it across their disk I/O, so a pool writes one object at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/env/clock.h"
#include "core/media.h"
#include "core/parverify.h"
#include "core/pool_files.h"
#include "core/storage.h"
#include "core/storage_spec.h"

namespace brimlo {

// One holder of an object, as `locate_all` reports it.
struct ObjectLocation {
  std::string disk_id;
  std::string label;
  std::string place;
  int64_t last_verified_utc = 0;
  uint64_t size = 0;
  bool attached = false;
  friend bool operator==(const ObjectLocation&, const ObjectLocation&) = default;
};

// What one check of a disk found.
struct VerifyOutcome {
  std::vector<std::string> bad;      // damaged copies, deleted from the disk
  std::vector<std::string> missing;  // copies whose file is gone
  uint64_t objects_checked = 0;
  uint64_t bytes_checked = 0;
  uint64_t adopted = 0;  // unlisted files taken in
};

// What the engine's disk report knows of the vault, for the status rows.
struct StatusFacts {
  std::optional<std::set<std::string>> needed;     // object names still wanted
  std::optional<std::set<std::string>> elsewhere;  // object names with a copy outside the pool
  std::optional<std::set<std::string>> repair;     // object names waiting for repair
  std::optional<std::map<std::string, std::vector<std::string>>> fetch;  // disk id → keys
  uint64_t extra_lacking = 0;
  std::optional<std::set<std::string>> booked;  // full keys the lacking rule is limited to
};

class PoolStorage final : public Storage {
 public:
  // Loads the pool index from `<device dir>/pool-<pool id>.json` (or starts an
  // empty one) and takes in the disks its storage spec lists; looks at no disk.
  static Result<std::unique_ptr<PoolStorage>> open(const StorageSpec& spec, const std::filesystem::path& device_dir,
                                                   PoolIdentity identity);
  // Flushes (ignoring its error); the marker key is wiped with the identity.
  ~PoolStorage() override;

  // ---- Storage --------------------------------------------------------------
  std::string name() const override { return name_; }
  Result<bool> put_if_absent(std::string_view key, std::span<const uint8_t> bytes) override;
  Result<std::optional<Bytes>> get_bounded(std::string_view key, uint64_t max) override;
  Result<bool> exists(std::string_view key) override;
  Result<std::vector<std::string>> list_after(std::string_view prefix, std::string_view after) override;
  Status remove(std::string_view key) override;
  Result<std::optional<Bytes>> get_range(std::string_view key, uint64_t offset, uint64_t len) override;

  // ---- Settings ---------------------------------------------------------------
  const std::string& place() const { return place_; }
  uint32_t copies() const { return copies_; }
  const PoolIdentity& identity() const { return identity_; }
  const std::filesystem::path& index_path() const { return index_path_; }
  void set_verify_setting(Parallelism p);

  // ---- Opening and finding disks ------------------------------------------------
  std::optional<std::filesystem::path> mount_of(std::string_view disk_id);
  // Rewrites the disk index of every changed attached disk, then saves the pool index.
  Status flush();
  // `<mount>/brimlo/<key>`, or "invalid object key {}".
  static Result<std::filesystem::path> data_path(const std::filesystem::path& mount, std::string_view key);
  // Writes `<mount>/.brimlo-disk.json` with the marker's MAC filled in.
  Result<DiskMarker> write_marker(const std::filesystem::path& mount, DiskMarker marker) const;

  // ---- Placement and I/O ----------------------------------------------------------
  bool has_room(std::string_view disk_id, uint64_t size);
  std::optional<uint64_t> room(std::string_view disk_id);
  // Reader lanes for checking the disk at `mount`, and its medium.
  std::pair<uint32_t, media::Media> disk_lane(const std::filesystem::path& mount) const;
  std::set<std::string> places_of(std::string_view key);
  // Objects held in fewer places than `copies`, and their bytes.
  std::pair<uint64_t, uint64_t> group_shortfall();
  bool wants_copy(std::string_view disk_id, std::string_view key);
  Result<bool> put_on_disk(std::string_view disk_id, std::string_view key, std::span<const uint8_t> bytes);
  Result<bool> add_copy_on_disk(std::string_view disk_id, std::string_view key, std::span<const uint8_t> bytes);
  Result<std::optional<Bytes>> read_on_disk(std::string_view disk_id, std::string_view key);

  // ---- Object map and disk membership ------------------------------------------
  std::vector<ObjectLocation> locate_all(std::string_view key);
  std::vector<std::pair<std::string, uint64_t>> objects_on(std::string_view disk_id);
  std::map<std::string, std::pair<std::string, uint64_t>> objects();
  // Removes the files of deletions queued while the disk was away: (files, bytes).
  Result<std::pair<uint64_t, uint64_t>> apply_pending_deletes(std::string_view disk_id);
  // True when some disk still holds the object.
  Result<bool> drop_bad_copy(std::string_view disk_id, std::string_view key);
  Status mark_verified(const std::vector<std::string>& disk_ids);
  Status set_retired(std::string_view disk_id, bool retired);
  Status set_disk_place(std::string_view disk_id, std::string_view place);
  std::optional<PoolDisk> disk_by_label(std::string_view text);
  std::vector<PoolDisk> disks();
  std::vector<std::pair<std::filesystem::path, DiskMarker>> unknown_disks();
  bool marker_matches(const std::filesystem::path& mount, std::string_view disk_id) const;
  // Readies a disk for unplugging; gives its mount.
  Result<std::filesystem::path> eject(std::string_view disk_id);
  // Makes everything written to a disk durable; gives its mount.
  Result<std::filesystem::path> sync_disk(std::string_view disk_id);
  Result<PoolDisk> add_disk_at(const std::filesystem::path& mount, std::string_view label, std::string_view place);

  // ---- Checks and status ----------------------------------------------------------
  Result<VerifyOutcome> verify_disk(std::string_view disk_id, bool full);
  std::vector<DiskStatus> statuses_with(const std::optional<StatusFacts>& facts);

 private:
  struct State {
    std::optional<std::map<std::string, std::filesystem::path>> attached_cache;
    PoolIndex index;
    std::vector<std::pair<std::filesystem::path, DiskMarker>> unknown;
    std::optional<std::string> last_put_disk;
    std::set<std::string> dirty_disks;
    // Objects written since the index was last saved; see `save_soon`.
    bool index_dirty = false;
    std::optional<env::MonoTime> last_save;  // when the last save ended
    env::MonoTime::duration last_save_took{};
  };
  using Lock = std::unique_lock<std::mutex>;

  explicit PoolStorage(PoolIdentity identity) : identity_(std::move(identity)) {}

  // Callers hold the lock.
  std::map<std::string, std::filesystem::path> attached(State& st);
  void adopt(State& st, const std::filesystem::path& mount, const DiskMarker& marker);
  Status save_index(State& st) const;
  // After writing `key`: saves the index at once for small, important keys, and
  // for pack and chunk objects at most once a second (longer while saves are
  // slow): a disk check takes their files back in should the index miss them
  // after a crash.
  Status save_soon(State& st, std::string_view key) const;
  Status write_disk_index(const State& st, const std::string& disk_id, const std::filesystem::path& mount) const;
  std::string place_of(const State& st, const std::string& disk_id) const;
  std::set<std::string> places_holding(const State& st, const ObjectEntry& e) const;
  uint64_t reserve(uint64_t total) const;
  Result<std::pair<std::string, std::filesystem::path>> choose_disk_outside(State& st, uint64_t size,
                                                                             const std::set<std::string>* avoid);
  Status write_object(State& st, const std::string& disk_id, const std::filesystem::path& mount,
                      std::string_view key, std::span<const uint8_t> bytes);
  Result<bool> write_named(State& st, const std::string& disk_id, const std::filesystem::path& mount,
                           std::string_view key, std::span<const uint8_t> bytes);
  Result<std::filesystem::path> sync_locked(State& st, const std::string& disk_id, bool seen);
  static std::pair<uint32_t, media::Media> lanes_for(Parallelism setting, const std::filesystem::path& mount);
  static void measure_now(std::map<std::string, PoolDisk>& disks, const std::string& disk_id,
                          const std::filesystem::path& mount);

  std::string name_;
  std::string place_;
  PoolIdentity identity_;
  std::vector<std::filesystem::path> scan_roots_;
  std::filesystem::path index_path_;
  Parallelism verify_setting_;
  uint64_t min_reserve_bytes_ = 0;
  uint32_t reserve_percent_ = 0;
  uint32_t verify_after_days_ = 0;
  uint32_t copies_ = 1;

  mutable std::mutex mu_;
  State st_;
};

}  // namespace brimlo
