// The `Engine`: the open vault of one device directory ("home"). The command
// line, the background service and the web page act on a vault only through
// it. It is made by `open` (an existing device directory), `init` (a new
// vault) or `write_new` (the writer both `init` and joins use), and is used by
// one caller at a time; other processes may change the directory meanwhile,
// which exclusive steps notice through the home generation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/clock.h"
#include "core/engine/device_cache.h"
#include "core/engine/health.h"
#include "core/engine/membership_epochs.h"
#include "core/engine/membership_pending.h"
#include "core/engine/membership_removal.h"
#include "core/error.h"
#include "core/ledger/store.h"
#include "core/org/state.h"
#include "core/secret.h"
#include "core/storage_spec.h"
#include "core/util.h"
#include "core/vault/config.h"
#include "core/vault/keyring.h"
#include "core/vault/keys.h"
#include "core/vault/records.h"

namespace brimlo {

class PackContext;
class PoolStorage;
class QuotaGate;
struct QuotaStatus;
struct StoragePrice;
struct StorageEstimate;
struct TrashCache;
struct TrashSettings;
struct TrashSets;
struct TrashItem;
struct TrashStatus;
struct TrashStorageChoice;
struct TrashEntry;
struct TrashRestorePlan;
struct TrashRestoreReport;
struct SettingsCache;
class Storage;
struct DiskStatus;
struct PoolIdentity;

namespace blockmap {
class SharedTable;
struct WrittenPack;
}
namespace ledger {
struct LedgerView;
struct ViewCache;
}  // namespace ledger
namespace ledger3 {
struct LedgerView;
}
namespace manifest {
struct FileState;
}
namespace manifest3 {
struct FolderManifests;
struct WriterView;
}
namespace changes {
class ChangeLog;
}
namespace membership3 {
class Membership;
struct MemberView;
struct FolderKeys;
struct OutboxFlush;
struct RevocationRecord;
class VaultKeys;
}
namespace manifest {
struct FileState;
struct ChunkRef;
}
namespace vault {
class FolderKeys;
}
namespace p2p {
class Peers;
}
namespace record {
class RecordWriter;
struct StreamRef;
}

namespace crypto {
class SigningKey;
}
namespace kem {
class DecapsKey;
}

namespace engine {
struct FolderState;
struct HistoryChange;
struct HistoryStatus;
struct HeldDeletions;
struct HeldSummary;
struct FolderChanges;
struct ScanOutcome;
struct PushReport;
struct ChangesReport;
struct ChangesQuery;
struct WriteTargets;
struct ObjectTable;
struct Publication;
struct Resealed;
namespace folder_safety {
struct MarkerVerdict;
struct FolderPaused;
}  // namespace folder_safety
struct DeviceFacts;
struct DiskCheckReport;
namespace join {
struct Bundle;
struct ReachOptions;
}  // namespace join
struct EngineLedger;
struct JunkReport;
struct LedgerHealth;
struct LedgerRebuildReport;
struct LedgerStatus;
struct RebuildOptions;
struct RevokeReport;
// The value type of a `Result`.
template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
struct Members3;
// What a caller of a membership session run chooses.
struct SessionOptions {
  // When no storage answers, work from the records kept on this device
  // (changes then wait in the outbox) instead of failing.
  bool offline_from_mirror = false;
  // Refuse on a device that only holds a folder shared from another vault.
  bool refuse_member_device = false;
  // Enrol this device first when the membership does not list it.
  bool enrol_unlisted = true;
};
class LedgerOps;
class LegacyView;
struct OrgFacts;
namespace quotas {
struct Usage;
struct QuotaChange;
}  // namespace quotas
struct FolderState;
namespace trash {
// A deleted file's state before the deletion, and the clock value of the deletion.
using Deletion = std::pair<manifest::FileState, uint64_t>;
struct RestoreItem;
}  // namespace trash
// The wall clock in whole Unix seconds; 0 before 1970.
uint64_t now_secs();
// "this device holds no key of folder {}: ask for it ...", the refusal of every
// operation that needs a folder's key this device lacks.
Error no_folder_key(std::string_view name);
// Refuses to create over an existing vault.
Status ensure_no_vault(const std::filesystem::path& home);
// Refuses a storage format other than the one this version reads.
Status check_format(uint16_t format);
// Removes this device's vault files and state directories; what was removed,
// directories with a trailing "/".
Result<std::vector<std::string>> reset_device(const std::filesystem::path& home);
}  // namespace engine

class Engine {
 public:
  // What `init` hands back: the engine, and the two keys the person must be
  // shown once (the master key and the recovery key, 64 lower-case hex digits each).
  struct Created;

  static Result<Engine> open(const std::filesystem::path& home, std::string_view passphrase);
  static Result<Created> init(const std::filesystem::path& home, std::string_view device_name,
                              std::string_view passphrase);
  // Writes a new device directory and opens an engine on it; the keys are taken over.
  static Result<Engine> write_new(const std::filesystem::path& home, vault::LocalVault vault, vault::Keys keys,
                                  std::string_view passphrase, engine::membership::VaultEpochs epochs);

  // ---- Joining an existing vault ----
  // What a pairing join hands back: the engine and one note per storage.
  struct Joined;
  // Joins through the first storage of the bundle that answers here; with
  // none, sets the device up from the bundle's keys and leaves
  // `state/pending-join.json` for the next sync round.
  static Result<Joined> join_paired(const std::filesystem::path& home, std::string_view device_name,
                                    std::string_view passphrase, const engine::join::Bundle& bundle,
                                    crypto::SigningKey signing, kem::DecapsKey kem,
                                    const engine::join::ReachOptions& reach);
  static Result<Joined> join_paired_with(const std::filesystem::path& home, std::string_view device_name,
                                         std::string_view passphrase, const engine::join::Bundle& bundle,
                                         std::optional<crypto::SigningKey> signing,
                                         std::optional<kem::DecapsKey> kem, const engine::join::ReachOptions& reach);
  // Joins with the vault key in hex through one storage.
  static Result<Engine> join_with_secret(const std::filesystem::path& home, std::string_view device_name,
                                         std::string_view passphrase, std::string_view vault_hex,
                                         const StorageSpec& spec, std::optional<SecretText> secret);
  static Result<Engine> join_with_signer(const std::filesystem::path& home, std::string_view device_name,
                                         std::string_view passphrase, std::string_view vault_hex,
                                         const StorageSpec& spec, std::optional<SecretText> secret,
                                         std::optional<crypto::SigningKey> signing,
                                         std::optional<kem::DecapsKey> kem);
  static std::filesystem::path pending_join_path(const std::filesystem::path& home);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) = delete;
  Engine(const Engine&) = delete;
  ~Engine();

  // ---- The device and its local state ----
  const std::filesystem::path& home() const { return home_; }
  const vault::LocalVault& local_vault() const { return local_vault_; }
  const vault::Keys& device_keys() const { return keys_; }
  vault::Config& config() { return config_; }
  const vault::Config& config() const { return config_; }
  vault::Keyring& keyring() { return keyring_; }
  const vault::Keyring& keyring() const { return keyring_; }
  engine::DeviceCache& device_cache() { return device_cache_; }
  const engine::DeviceCache& device_cache() const { return device_cache_; }
  ledger::LedgerStore& f2_ledger() { return f2_ledger_; }
  const std::shared_ptr<PackContext>& pack_context() const { return pack_context_; }
  // This device's own device record, enrolled now.
  vault::DeviceRecord own_record() const;
  // The recovery key held in memory since `init`, if any.
  const std::optional<crypto::SecretKey>& recovery_key() const;

  // A forked own ledger: this device must be enrolled again as a new one.
  // One mark, shared with the ledger operations' fence.
  bool ledger_forked() const;
  void set_ledger_forked(bool forked);

  // ---- The format-3 ledger ----
  // The ledger operations, answering for this engine.
  engine::LedgerOps& ledger3();
  const engine::LedgerOps& ledger3() const;
  // Seals the waiting events into this device's next batches and pushes them;
  // the last sequence number sealed, none when nothing waited.
  Result<std::optional<uint64_t>> commit3();
  Status push_own_batches3();
  // The sync round's ledger upkeep: acknowledgements, checkpoints, pruning.
  Status ledger_upkeep();
  Result<bool> sign_due_acks3();
  // The ledger status; with `check` the storages are checked and listed first.
  Result<engine::LedgerStatus> ledger_status(bool check);
  Result<engine::LedgerHealth> ledger_check_storages();
  // Lists (dry run) or deletes objects under this device's ledger name it never signed.
  Result<engine::JunkReport> ledger_clean_junk(bool dry_run);
  // Restores this device's ledger from the storages.
  Result<engine::LedgerRebuildReport> ledger_rebuild(const engine::RebuildOptions& options);
  // Reads every device's format-3 ledger from the metadata storages into the
  // local store; the devices whose ledgers were found forked, ascending.
  Result<std::vector<Id>> pull_ledger3();
  // As `pull_ledger3`, but within a round (this engine's slot or the storage
  // health's) every caller after the first gets the first result.
  Result<std::vector<Id>> pull_ledger_once();
  // A sync round's slot: true when this call armed it (rounds do not nest);
  // the caller clears it when the round ends.
  bool arm_pull_slot();
  void clear_pull_slot();

  // Writes `devices.json` from the cache.
  Status save_devices();
  // Reads `config.json` and the keyring again; true when what the device
  // shows (settings, folders and where they are attached) changed.
  Result<bool> reload_local();
  Result<bool> reload_local_inner();

  // ---- Logical clock ----
  Result<uint64_t> tick() { return engine::tick(home_, clock_); }
  Status reserve_clock() { return engine::reserve_clock(home_, clock_); }
  Status observe_clock(uint64_t seen) { return engine::observe_clock(home_, clock_, seen); }
  const engine::ClockState& clock() const { return clock_; }

  // ---- Exclusive steps between processes ----
  // Runs `step` holding the home lock, after re-reading the device directory
  // when another engine wrote it; raises the generation afterwards, also when
  // the step failed. A step inside a step runs within the same lock. The
  // step's result comes back unchanged.
  template <typename F>
  auto exclusive(F&& step) -> std::invoke_result_t<F&, Engine&> {
    using R = std::invoke_result_t<F&, Engine&>;
    std::optional<R> out;
    Status not_run = run_exclusive(true, [&]() -> bool {
      out.emplace(step(*this));
      return out->ok();
    });
    if (!out) return R(std::move(not_run).error());
    return std::move(*out);
  }
  // As `exclusive`, but skips the step (successfully) while another process
  // holds the lock.
  Status try_exclusive(const std::function<Status(Engine&)>& step);
  // Re-reads the device directory's local state into this engine.
  Status refresh_from_disk();
  uint64_t generation() const { return generation_; }
  bool in_exclusive() const { return in_exclusive_; }

  // ---- Membership kept on the device ----
  engine::membership::VaultEpochs& vault_epochs() { return vault_epochs_; }
  const engine::membership::VaultEpochs& vault_epochs() const { return vault_epochs_; }
  Status save_epochs();
  const std::optional<engine::membership::Removal>& removal() const { return removal_; }
  void set_removal(std::optional<engine::membership::Removal> removal) { removal_ = std::move(removal); }
  // The gate of every syncing or writing operation: refuses on a removed device.
  Status ensure_active() const;
  // Follows one device's record of a key epoch written twice.
  Status resolve_epoch_fork(uint32_t epoch, std::string_view device);
  // The journal of unfinished key epochs, bound to this device.
  Result<std::vector<engine::membership::PendingKey>> load_pending_keys() const;
  Status update_pending_keys(const engine::membership::PendingKey& entry, bool add) const;

  // ---- Storages ----
  // Opens a storage through the cache (a pool anew each time).
  Result<std::unique_ptr<Storage>> open_spec(const StorageSpec& spec);
  Result<std::unique_ptr<Storage>> open_storage(std::string_view name);
  using OpenedStorages = std::vector<std::pair<StorageSpec, std::unique_ptr<Storage>>>;
  Result<OpenedStorages> open_storages(bool include_cold);
  // The storages that hold the vault's records: no pools.
  Result<OpenedStorages> metadata_storages(bool include_cold);
  // Empties the storage cache: the next open reads the settings afresh.
  void forget_storages();
  // The names of the storages whose drain has finished.
  std::set<std::string> drained_storages() const;
  // A folder's block-map table, opened and offered to the pack readers as a
  // source of places on first use, then kept for the engine's life.
  Result<std::shared_ptr<blockmap::SharedTable>> table3(const std::array<uint8_t, 16>& folder);
  // Opens the table of every live folder with a key; failures are logged.
  void ensure_tables();
  // The end of a run: keeps the conditional-write answers the storages found,
  // empties the storage cache and lets every storage skipped in the run be tried again.
  void finish_storages();
  // The storage health tracker every opened storage reports to.
  const engine::Health& health() const { return health_; }
  // Rows for the configured storages that are down or skipped in this run.
  std::vector<engine::StorageHealth> storage_health() const;
  // Lets every storage be tried again at once.
  void retry_storages_now() const { health_.retry_now(); }

  // ---- Record streams of this device ----
  // The highest sequence number the stream reached on the storages or while one was down.
  Result<uint64_t> highest_seq3(const OpenedStorages& storages, const record::StreamRef& stream) const;
  // Writes a sealed record's parts to every storage; false when the sequence
  // number is taken. What a storage that was down missed is kept for healing.
  Result<bool> put_record_parts3(const OpenedStorages& storages, bool include_cold, const record::StreamRef& stream,
                                 uint64_t seq,
                                 std::span<const std::pair<std::string, std::vector<uint8_t>>> parts) const;
  // Configured storages a write should have reached but that are skipped in this run.
  std::vector<std::string> down_storages_left_out(const OpenedStorages& storages, bool include_cold) const;
  // The devices whose streams of a folder are read: the ledger's writers and this device.
  Result<std::vector<std::array<uint8_t, 16>>> stream_writers() const;
  // Runs `work` with a record writer of this device: its signing key and the
  // record keys of the vault key epochs held here.
  template <typename Work>
  auto with_writer3(Work&& work) -> std::invoke_result_t<Work&, const record::RecordWriter&> {
    using R = std::invoke_result_t<Work&, const record::RecordWriter&>;
    std::optional<R> out;
    Status not_run = run_with_writer3([&](const record::RecordWriter& writer) { out.emplace(work(writer)); });
    if (!out) return R(std::move(not_run).error());
    return std::move(*out);
  }

  // ---- Folders and small settings ----
  // The vault's live regular folders in id order, each with where it is
  // attached here (the first folder entry of the configuration), if anywhere.
  using FolderPlace = std::pair<vault::FolderRecord, std::optional<std::filesystem::path>>;
  std::vector<FolderPlace> folders() const;
  // A folder by name, whole id or id prefix of 8 or more characters, with a
  // usable key and its local path.
  Result<std::pair<vault::FolderRecord, std::filesystem::path>> resolve_folder(std::string_view query) const;
  // A copy of the record carrying a usable key: its own, or the unlocked
  // Strongroom key; else why there is none.
  Result<vault::FolderRecord> with_key(const vault::FolderRecord& record) const;
  // ---- Strongroom keys unlocked in this process ----
  struct StrongroomEntry {
    std::string name;
    strongroom::Method method = strongroom::Method::Fido2;
    std::optional<int64_t> expiry_utc;  // set while unlocked
  };
  // The vault's Strongroom folders in folder order, with their lock state now.
  std::vector<StrongroomEntry> strongrooms() const;
  bool is_unlocked(const Id& folder) const;
  // Keeps the folder's key usable for `minutes` after checking it.
  Status unlock_strongroom_with_key(std::string_view folder, std::string_view key_hex, uint64_t minutes);
  Status lock_strongroom(std::string_view folder);
  // Forgets every key whose time is up.
  void expire_strongrooms();

  // `home/state/<folder id>.json`.
  static std::filesystem::path state_path(const std::filesystem::path& home, const Id& folder);
  // A folder's local state; no file gives the default state.
  template <typename State>
  Result<State> load_state(const Id& folder) const {
    return util::read_json_or_default<State>(state_path(home_, folder));
  }
  template <typename State>
  Status save_state(const Id& folder, const State& state) const {
    return util::write_json(state_path(home_, folder), state);
  }
  // The key of a format-2 ledger key id, or none.
  std::optional<crypto::SecretKey> key_for_id(std::string_view key_id) const;
  vault::P2pConfig p2p_config() const { return config_.p2p; }
  // Keeps the new settings in memory even when saving `config.json` fails.
  Status set_p2p_config(vault::P2pConfig p2p);
  // Sets a named secret in `secrets.enc`, replacing an earlier one.
  Status store_secret(std::string_view name, std::string_view secret) const;
  // Inside an organisation, the devices that may see this device's activity:
  // the user's other devices in the roster; empty when the roster does not
  // list this device; none outside an organisation or without a roster.
  std::optional<std::set<Id>> activity_audience() const;
  const std::shared_ptr<p2p::Peers>& peers() const { return peers_; }
  void set_peers(std::shared_ptr<p2p::Peers> peers) { peers_ = std::move(peers); }

  // ---- Membership session runs ----
  using SessionOptions = engine::SessionOptions;
  using SessionAct = std::function<Status(membership3::Membership&)>;
  // One membership session: reads the membership over the metadata storages
  // and this device's copy, enrols this device when it is not listed, runs
  // the act, then adopts and acts on what the session knows, also when the
  // act failed. False, with nothing read, when no metadata storage is configured.
  Result<bool> run_session(const SessionAct& act, SessionOptions options = {});
  // `run_session` with an act that gives a value; none when nothing ran.
  template <typename F>
  auto with_enrolled(F&& act, SessionOptions options = {})
      -> Result<std::optional<typename engine::ResultValue<std::invoke_result_t<F&, membership3::Membership&>>::type>> {
    using T = typename engine::ResultValue<std::invoke_result_t<F&, membership3::Membership&>>::type;
    std::optional<T> out;
    const bool ran = BRIMLO_TRY(run_session(
        [&](membership3::Membership& m) -> Status {
          auto value = act(m);
          if (!value.ok()) return std::move(value).error();
          out.emplace(std::move(value).value());
          return {};
        },
        options));
    if (!ran) return std::optional<T>();
    return out;
  }
  // Uploads what waits, then reads the membership afresh from the storages.
  Status refresh_members();
  // Reads the membership from this device's copy alone; no storage is asked.
  Status load_members3_local();
  // `member3.json`: the shared folder a member device holds and the owner it
  // accepted it from; none when absent or unreadable.
  static std::optional<std::pair<record::Id16, record::Id16>> member_state(const std::filesystem::path& home);

  // ---- Removing devices ----
  // Removes the one device the text names (exact name, exact id, or an id
  // prefix of 8 or more characters) after reading the storages.
  Result<engine::RevokeReport> revoke_device(std::string_view target, bool wipe);
  // Removes devices by id: their ledgers are cut off at the heads held here
  // and a new vault key epoch goes to the devices that stay.
  Result<engine::RevokeReport> revoke_many_as(const std::vector<std::string>& ids, bool wipe);

  // ---- Recovery of folders ----
  // Takes back every folder whose recovery copy the recovery key opens; the
  // names of those the vault still lists, in folder id order. On success the
  // engine holds the key for the rest of its life.
  Result<std::vector<std::string>> recover_folders(const crypto::SecretKey& recovery_key);
  // Replaces the held recovery key; the one held before is wiped.
  void set_recovery_key(std::optional<crypto::SecretKey> key);

  // ---- Adopting membership ----
  // Brings this device in line with what a membership session read: folder
  // keys, vault key epochs, the logical clock, the folder records of the
  // keyring and the device cache. The snapshot becomes the engine's; session
  // keys not taken are wiped. Steps done before an error stay done.
  Status adopt_members(engine::Members3 snapshot, membership3::VaultKeys session_keys);
  // The keys of every live keyring folder that has its second key, by id.
  Result<std::vector<membership3::FolderKeys>> keyring_keys() const;
  // The membership snapshot adopted last.
  const engine::Members3& members3() const;

  // ---- Acting on adopted membership ----
  // Records this device's removal by another device (and wipes it when the
  // removal orders that), then refuses with `DeviceRemoved`; without a removal,
  // brings the record of key epochs written twice up to date.
  Status after_members(const std::optional<membership3::RevocationRecord>& own_revocation,
                       const std::map<uint32_t, std::set<record::Id16>>& written_twice);

  // ---- Membership records on the device ----
  // The local copy of every membership record read or written here
  // (`state/records3`), and the records some metadata storage still lacks
  // (`state/outbox3`); opening creates the directory.
  Result<std::unique_ptr<Storage>> records_mirror() const;
  Result<std::unique_ptr<Storage>> records_outbox() const;
  // Uploads the waiting records to the metadata storages that answer.
  Result<membership3::OutboxFlush> flush_records3();
  // Records (not objects) waiting in the outbox.
  Result<uint64_t> records_waiting3() const;
  // Copies the mirror onto a newly added storage.
  Status copy_records(Storage& target) const;
  // Whether fewer than the storages that carry membership were opened.
  bool member_storages_left_out(size_t opened) const;
  // ---- Adding and attaching folders ----
  // Refuses an empty name and one that clashes with a live folder of the keyring.
  Status ensure_unique_folder_name_known(std::string_view name) const;
  // Makes `dir` (created when missing) a new folder of the vault, attached
  // here; the new folder id. Refused on a member device.
  Result<std::string> add_folder(std::string_view name, const std::filesystem::path& dir);
  Result<std::string> add_folder_inner(std::string_view name, const std::filesystem::path& dir);
  // `add_folder` holding `recovery` for this add, so the folder key is escrowed.
  Result<std::string> add_folder_with_recovery(std::string_view name, const std::filesystem::path& dir,
                                               std::optional<crypto::SecretKey> recovery);
  // ---- Removing folders and folder policies ----
  // Takes the folder out of the vault for every device and forgets it here;
  // with `purge` its data is deleted from the storages too. The number of
  // storage objects deleted.
  Result<uint64_t> remove_folder(std::string_view folder, bool purge);
  // The local half of a removal: mounts, local state and backup entries go,
  // the keyring keeps the record as a tombstone.
  Status forget_folder(const vault::FolderRecord& record, int64_t removed_utc);
  // Deletes the folder's packs and records from every storage; the packs and
  // the record objects deleted.
  Result<std::pair<uint64_t, uint64_t>> purge_folder(const record::Id16& folder, std::string_view name);
  // Sets (or, with none, clears) a folder's durability policy and publishes
  // this device's policy record.
  Status set_policy(std::string_view folder, std::optional<policy::Policy> policy);
  // Attaches a vault folder (name, whole id or id prefix) at `dir`, created when
  // missing; the folder id. Runs under the home lock.
  Result<std::string> attach_folder(std::string_view folder, const std::filesystem::path& dir, bool selective);
  // Removes every mount of the folder and its local state; the directory stays.
  Status detach_folder(std::string_view folder);
  Status detach_mount(const vault::FolderRecord& record);
  Status set_selective(std::string_view folder, bool on);
  Status set_encrypted_here(std::string_view folder, bool on);
  static bool mount_is_selective(const std::vector<vault::FolderMount>& mounts, std::string_view folder_id);
  static bool mount_is_encrypted(const std::vector<vault::FolderMount>& mounts, std::string_view folder_id);
  // The first mount's minimum free space, else 5 %.
  MinFree folder_min_free(std::string_view folder_id) const;
  Status set_folder_min_free(std::string_view folder, const MinFree& min_free);
  // `home/state/<folder id>.marked`: a matching marker was once seen in the folder's directory.
  static std::filesystem::path marker_flag(const std::filesystem::path& home, const Id& folder);
  // Whether a restic mirror run of another process holds the folder now.
  bool is_held(const vault::FolderRecord& record) const;

  // ---- Folder safety: markers, pauses and held deletions ----
  // The folder's mount on this device, or none.
  const vault::FolderMount* folder_mount(std::string_view folder_id) const;
  // Backups and folders kept encrypted here have no marker and are never paused for one.
  bool keeps_no_marker(const vault::FolderRecord& record) const;
  // The marker's judgement of the folder's directory; only reads.
  engine::folder_safety::MarkerVerdict verdict(const vault::FolderRecord& record, const std::filesystem::path& dir) const;
  // Creates the marker flag when missing; failures are ignored.
  static void set_marker_flag(const std::filesystem::path& home, const Id& folder);
  engine::folder_safety::FolderPaused marker_pause(const vault::FolderRecord& record, const std::filesystem::path& dir,
                                                   const engine::folder_safety::MarkerVerdict& verdict) const;
  // Writes the marker again (the user says the directory is right); the directory.
  Result<std::filesystem::path> repair_marker(std::string_view folder);
  // The gate of every operation about to change a folder's files or state:
  // refuses folders held by a restic run and paused folders, and writes the
  // marker of a directory that still looks intact.
  Result<std::pair<vault::FolderRecord, std::filesystem::path>> resolve_for_write(std::string_view folder);
  // The guard's holds: the pause when the deletions are held (the state then
  // carries them, unsaved), none when the caller may apply them.
  std::optional<engine::folder_safety::FolderPaused> hold_local_deletions(const vault::FolderRecord& record,
                                                                          const std::filesystem::path& dir,
                                                                          engine::FolderState& state,
                                                                          const std::vector<std::string>& paths) const;
  std::optional<engine::folder_safety::FolderPaused> hold_remote_deletions(
      const vault::FolderRecord& record, const std::filesystem::path& dir, engine::FolderState& state,
      const Id& device, const std::vector<std::pair<std::string, manifest::FileState>>& changes) const;
  // Drops held local deletions whose files are back (saving the state); the
  // pause while anything is still held.
  Status check_held(const vault::FolderRecord& record, const std::filesystem::path& dir,
                    engine::FolderState& state) const;
  engine::folder_safety::FolderPaused held_pause(const vault::FolderRecord& record, const std::filesystem::path& dir,
                                                 const engine::HeldDeletions& held) const;
  // The folder's current pause, for status views; writes nothing.
  std::optional<engine::folder_safety::FolderPaused> pause_of(const vault::FolderRecord& record,
                                                              const std::filesystem::path& dir,
                                                              const engine::FolderState& state) const;
  std::string device_name_of(const Id& device) const;
  std::optional<engine::HeldSummary> held_summary(const engine::FolderState& state) const;
  Status set_deletion_guard(std::string_view folder, std::optional<vault::DeletionGuard> guard);
  Result<engine::FolderChanges> folder_changes(std::string_view folder);

  // ---- The folder scan ----
  // Brings the folder's state up to date with its directory: files scanned
  // and files changed. Fails with the pause when the deletion guard holds the
  // deletions it found (the state is saved then); otherwise the caller saves.
  Result<std::pair<uint64_t, uint64_t>> scan(const vault::FolderRecord& record, const std::filesystem::path& root,
                                             engine::FolderState& state);
  // Files ignored and metadata changed by the last scan.
  std::pair<uint64_t, uint64_t> last_scan_counters() const { return last_scan_; }

  // ---- Upload and push ----
  // Where the folder's new blocks go on this device.
  engine::WriteTargets write_targets(const vault::FolderRecord& record) const;
  // Uploads every block of the folder's live files that a storage lacks and
  // wants; the packs written and not yet published. Fills the report's upload
  // counts and lists. A block that now seals to another object than the state
  // records is uploaded under its new name and listed in `resealed`.
  Result<std::vector<blockmap::WrittenPack>> upload_missing(const vault::FolderRecord& record,
                                                            const std::filesystem::path& root,
                                                            const engine::FolderState& state,
                                                            engine::PushReport& report,
                                                            std::vector<engine::Resealed>* resealed = nullptr);
  // Publishes the packs the storages stored so far in the folder's block map;
  // failures are logged and the upload goes on.
  void publish_stored_so_far(std::string_view folder_name, const record::Id16& folder, uint32_t epoch,
                             const OpenedStorages& storages, const engine::ObjectTable& objects,
                             engine::Publication& publication);
  // Deletes packs that no published block map names; failures are logged.
  void delete_unsealed_packs(std::span<const blockmap::WrittenPack> packs);
  // Scans the folder (or takes the scan a pull of the same round made),
  // uploads, publishes the block map and manifest, commits and saves.
  Result<engine::PushReport> push_with_scan(std::string_view folder, std::optional<engine::ScanOutcome> prepared);
  // The push after a change made through the engine: a failure other than the
  // device, ledger or pause gates becomes a report with `upload_pending`.
  Result<engine::PushReport> push_after_local(std::string_view folder);
  // Set by a sync round before it pushes a folder whose pull failed; every push clears it.
  void set_pull_failed(bool failed) { pull_failed_ = failed; }
  bool pull_failed() const { return pull_failed_; }
  // How much an upload stores, or how long it runs, before it publishes while
  // peers are known (64 MiB and 30 seconds).
  void set_publication_limits(uint64_t bytes, std::chrono::seconds interval) {
    publish_bytes_ = bytes;
    publish_interval_ = interval;
  }

  // ---- The folder change log ----
  // Backfills the folder's change log once from what the folder holds.
  Status history_start(std::string_view folder);
  Status history_backfill(changes::ChangeLog& log, const engine::FolderState& state,
                          const manifest3::FolderManifests& manifests);
  // Records this device's published file states in the folder's change log.
  Status history_from_own(std::string_view folder_id, const engine::FolderState& state, int64_t now);
  // Records one device's manifest view (only `paths`, when given); the caller saves the log.
  Status history_from_view(changes::ChangeLog& log, const record::Id16& device, const manifest3::WriterView& view,
                           const std::set<std::string>* paths);
  // The folder's changes, filtered, newest first.
  Result<engine::ChangesReport> changes(std::string_view folder, const engine::ChangesQuery& query);
  // A device's name: this device's, the device cache's, a member's, else the id's first 8 characters.
  std::string any_device_name(std::string_view device) const;

  // ---- Adding storages ----
  // Adds a storage the user asked for: the duplicate probe runs.
  Status add_storage_with_secret(const StorageSpec& spec, std::optional<SecretText> secret);
  // Adds a storage; `probe` refuses one already configured under another name.
  Status add_storage_checked(const StorageSpec& spec, std::optional<SecretText> secret, bool probe);

  // ---- Disk pools and transferrers ----
  // The pool's id and vault tag, from the vault key of epoch 0 when held here.
  PoolIdentity pool_identity(std::string_view pool) const;
  // A pool with its identity in this vault and the verification setting that applies to it.
  Result<std::unique_ptr<PoolStorage>> open_pool(const StorageSpec& spec) const;
  static std::vector<StorageSpec> pool_specs(const std::vector<StorageSpec>& storages);
  // Every disk of every pool; the disk lists seen are saved back.
  Result<std::vector<DiskStatus>> disks();
  // A disk by exact label, or by id prefix of 8 or more characters.
  Result<std::pair<std::unique_ptr<PoolStorage>, PoolDisk>> find_disk(std::string_view disk);
  // Writes `config.json` only when the pool's disk list changed.
  Status save_pool_disks(std::string_view pool, const std::vector<PoolDisk>& disks);
  // An attached disk with a marker that none of its pool's disks has.
  struct UnknownDisk {
    std::string pool;
    std::filesystem::path mount;
    std::string label;
  };
  std::vector<UnknownDisk> unknown_pool_disks() const;
  Status set_storage_min_free(std::string_view storage, std::optional<MinFree> min_free);
  // The devices a transferrer carries packs to, by name or id prefix; the names matched.
  Result<std::vector<std::string>> set_carrier_for(std::string_view storage, const std::vector<std::string>& devices);
  std::map<std::string, std::vector<std::string>> carrier_destination_names() const;
  // Drops from the transferrers the folder's packs their destinations have received.
  Status prune_carriers(const vault::FolderRecord& folder);
  // Checks an attached disk: queued deletions, verification, then filling it.
  Result<engine::DiskCheckReport> disk_check(std::string_view disk, bool full);
  // Makes a disk safe to unplug; where it is mounted.
  Result<std::filesystem::path> disk_eject(std::string_view disk);
  // Stops new data going to a disk; the objects on it no other storage holds.
  Result<uint64_t> disk_retire(std::string_view disk);

  // ---- Storage settings, quotas and storage keys ----
  // A copy of the storage's settings, or the defaults.
  StorageSettings storage_settings(std::string_view storage) const;
  // Storages whose settings carry a drain: they take no new blocks.
  std::set<std::string> closed_storages() const;
  Result<QuotaStatus> set_storage_quota(std::string_view storage, const engine::quotas::QuotaChange& bytes,
                                        const engine::quotas::QuotaChange& objects);
  // Saves the storage's new settings in `config.json` and carries them to the storages.
  Status publish_storage_settings(std::string_view storage, StorageSettings settings);
  // A stable key per configured storage under which devices recognise it.
  std::map<std::string, std::string> storage_keys();
  engine::quotas::Usage block_usage(const ledger3::LedgerView& view) const;
  QuotaStatus quota_status_from(const StorageSpec& spec, const engine::quotas::Usage& usage) const;
  Result<QuotaStatus> quota_status(std::string_view storage);
  // One per configured storage, in configuration order.
  Result<std::vector<QuotaStatus>> quota_statuses();
  // Lists and reads the storage's objects outside the blocks, then keeps the figures.
  Result<QuotaStatus> measure_storage(std::string_view storage);
  // Lines for the status report: full storages and drains.
  std::vector<std::string> storage_notes(const ledger3::LedgerView& view) const;
  // The gate of one run that writes blocks or packs.
  QuotaGate quota_gate(const ledger3::LedgerView& view) const;

  // ---- Storage prices ----
  // The user's price merged with the built-in data; none for an unknown storage.
  std::optional<StoragePrice> storage_price(std::string_view storage) const;
  // The user's own entry, without the built-in data.
  std::optional<StoragePrice> storage_prices_set_by_user(std::string_view storage) const;
  // A price without any figure removes the storage's entry.
  Status set_storage_price(std::string_view storage, std::optional<StoragePrice> price);
  // One per configured storage, in configuration order.
  std::vector<StorageEstimate> estimates_from(const ledger3::LedgerView& view,
                                              const std::map<std::string, uint64_t>& idle_bytes) const;
  Result<std::vector<StorageEstimate>> storage_estimates();

  // ---- Trash of this device ----
  // `home/state/trash/<folder id>.json`.
  static std::filesystem::path trash_cache_path(const std::filesystem::path& home, const Id& folder);
  // A missing cache is empty; a damaged one is set aside with a warning and read as empty.
  static TrashCache load_trash_cache(const std::filesystem::path& home, const Id& folder);
  static Status save_trash_cache(const std::filesystem::path& home, const Id& folder, const TrashCache& cache);
  // Makes this device's trash entries of files the caller marked deleted in
  // `state`; content still present under another path makes none.
  Status trash_record_deletions(const vault::FolderRecord& folder, const engine::FolderState& state,
                                std::vector<engine::trash::Deletion> deletions);

  // ---- Trash settings ----
  std::filesystem::path settings_cache_path() const;
  // A missing or damaged cache is the empty one.
  SettingsCache load_settings_cache() const;
  Status save_settings_cache(const SettingsCache& cache) const;
  // Reads the newest settings record of every current vault device, at most
  // once every 600 seconds unless forced, and adopts the newest.
  Status trash_read_settings(const OpenedStorages& storages, bool force, int64_t now);
  // The settings after a forced read; the defaults when none are known.
  Result<TrashSettings> trash_settings_fresh();
  // Publishes the settings as this device's next settings record.
  Status publish_trash_settings(TrashSettings settings);
  // The folder's trash days from the cache, at least 1.
  uint32_t trash_days_for(const Id& folder) const;
  // The trash storage among this device's storages: by identity, else by name.
  std::optional<std::string> resolve_trash_storage(const TrashSettings& settings);
  std::optional<std::string> trash_storage_here() const;

  // ---- Version history ----
  // The days the folder's versions are kept; none when its history is off.
  std::optional<uint32_t> history_days_for(const vault::FolderRecord& folder) const;
  // Keeps the replaced versions, each with the clock value of the change that
  // replaced it, as this device's versions in the folder's trash cache; a
  // version with a block no storage holds is skipped (it could never come back).
  Status history_record_replacements(const vault::FolderRecord& folder,
                                     std::vector<std::pair<manifest::FileState, uint64_t>> replaced);
  // The history's settings and what the kept versions of each folder hold,
  // after reading the other devices' trash.
  Result<engine::HistoryStatus> history_status();
  // Changes the history days of the vault or of one folder, publishes the
  // settings and reports the fresh status.
  Result<engine::HistoryStatus> history_set(const engine::HistoryChange& change);

  // ---- Trash across devices and restores ----
  // The folder's trash at `now`: this device's and the other devices' merged.
  TrashSets trash_sets(const vault::FolderRecord& folder, int64_t now) const;
  // Brings this device's trash record stream of the folder up to date with
  // its trash cache; the announcement waits among the pending ledger events.
  // True when the storages were reached.
  Result<bool> trash_publish(const vault::FolderRecord& folder, int64_t now);
  // Reads the other devices' trash records of every folder, at most once
  // every 600 seconds per folder unless forced.
  Status trash_refresh(bool force);
  // One row per file in the trash of the folder, or of every folder, newest
  // deletion first; a failed refresh is logged and lists what the caches hold.
  Result<std::vector<TrashItem>> trash_list(std::optional<std::string_view> folder);
  // The rows and, when the refresh failed, a note saying the trash may be out of date.
  Result<std::pair<std::vector<TrashItem>, std::optional<std::string>>> trash_list_checked(
      std::optional<std::string_view> folder);
  // The trash summed up after a forced refresh, whose failure is the error.
  Result<TrashStatus> trash_status();
  Result<TrashStatus> trash_status_cached();
  // Changes the trash days of the vault or of one folder and the trash
  // storage, publishes the settings and reports the fresh status.
  Result<TrashStatus> trash_set(std::optional<uint32_t> days, std::optional<std::string_view> folder,
                                const TrashStorageChoice& storage);
  // The named live regular folder, or every folder with a key here.
  Result<std::vector<vault::FolderRecord>> trash_folders(std::optional<std::string_view> name) const;
  // How far each device's trash stream of the folder is applied here.
  std::vector<std::pair<std::array<uint8_t, 16>, uint64_t>> trash_applied(const vault::FolderRecord& folder) const;
  Result<TrashRestorePlan> trash_restore_plan(std::string_view folder, const std::vector<std::string>& paths,
                                              std::optional<std::string_view> to);
  Result<std::pair<TrashRestorePlan, std::vector<engine::trash::RestoreItem>>> restore_plan_for(
      const vault::FolderRecord& folder, const std::filesystem::path& root, const std::vector<std::string>& paths,
      std::optional<std::string_view> to, int64_t now);
  // One free folder path per (entry, selector), in order.
  Result<std::vector<std::string>> restore_targets(const vault::FolderRecord& folder,
                                                   const std::filesystem::path& root,
                                                   const std::vector<std::pair<TrashEntry, std::string>>& items,
                                                   std::optional<std::string_view> to) const;
  // Files of this device's local trash with the entry's size and content.
  std::vector<std::filesystem::path> local_copies(const vault::FolderKeys& keys, const TrashEntry& entry) const;
  // The keyed content hash the scan records, of a file here; none when it cannot be read.
  static std::optional<std::string> file_content_hash(const vault::FolderKeys& keys,
                                                      const std::filesystem::path& path);
  Status plan_reads(const vault::FolderRecord& folder, const TrashEntry& entry, TrashRestorePlan& plan,
                    std::set<std::string>& cold);
  // Whether a block can be read back only from cold storage.
  bool needs_cold_read(const std::set<std::string>& holders, const manifest::ChunkRef& block) const;
  void plan_finish(TrashRestorePlan& plan, const std::set<std::string>& cold) const;
  static Error cold_read_refusal(const TrashRestorePlan& plan);
  // The storages holding the blocks, sorted, and whether some block is readable only from cold storage.
  std::pair<std::vector<std::string>, bool> entry_storages(const vault::FolderRecord& folder,
                                                           const std::vector<manifest::ChunkRef>& blocks);
  Result<TrashRestoreReport> trash_restore(std::string_view folder, const std::vector<std::string>& paths,
                                           std::optional<std::string_view> to, bool confirm_cold_read);
  // Writes the file at `path` from its blocks in order; a partly written file is the caller's to delete.
  Status restore_from_blocks(const vault::FolderKeys& keys, const std::vector<manifest::ChunkRef>& blocks,
                             const std::filesystem::path& path, const OpenedStorages& storages);

  // The format-2 ledger view, still read.
  engine::LegacyView& legacy_view() { return *legacy_view_; }
  // Every device's format-2 ledger folded into one view, with this device's
  // uncommitted format-2 events as its next batch.
  Result<ledger::LedgerView> view();
  // What the device questions read: this device, the device cache, the
  // removal notice, the vault keys held and the organisation given.
  engine::DeviceFacts device_facts(const engine::OrgFacts* org) const;
  // The organisation state kept here as those questions read it; none outside an organisation.
  std::optional<engine::OrgFacts> org_facts() const;

  // Drops the cached ledger views, so that the next one is built again
  // (after a change of what decides them, such as a key epoch choice).
  void reset_view();

 private:
  struct StorageCache;
  struct Loaded;

  explicit Engine(Loaded loaded);
  static Result<Engine> open_steps(const std::filesystem::path& home, std::string_view passphrase);
  // Runs one exclusive step; the error when the step did not run.
  Status run_exclusive(bool wait, const std::function<bool()>& step);
  Result<std::unique_ptr<Storage>> open_spec_fresh(const StorageSpec& spec);
  Result<OpenedStorages> open_configured(bool include_cold, bool pools);
  Status run_with_writer3(const std::function<void(const record::RecordWriter&)>& work) const;
  std::string local_snapshot() const;
  // After a write of device-directory state outside an exclusive step: raises
  // the generation under the lock, so that other engines read it again.
  Status note_written();
  Status resolve_epoch_fork_inner(uint32_t epoch, std::string_view device);
  // Reads the membership kept here and the waiting events, and raises the
  // ledger alarms of the open.
  void load_ledger_state();
  // A membership session over `sources` with this device's keys; needs the KEM key.
  Result<membership3::Membership> open_session(const record::Id16& vault, std::vector<Storage*> sources) const;
  Status adopt_member_view(membership3::MemberView view);
  // Detaches a folder removed from the vault and marks its record removed.
  Status forget_folder_here(const Id& folder, int64_t when);
  // Rebuilds the device cache from the snapshot; saves it when it changed.
  Status adopt_device_cache(const engine::Members3& m);
  void load_members3();

  // Fields that own resources, released in this order.
  std::shared_ptr<p2p::Peers> peers_;
  std::shared_ptr<PackContext> pack_context_;
  // Strongroom keys unlocked in this process, with their expiry (Unix seconds).
  std::map<Id, std::pair<crypto::SecretKey, int64_t>> unlocked_strongrooms_;
  std::filesystem::path home_;
  engine::Health health_;
  vault::LocalVault local_vault_;
  vault::Keys keys_;
  vault::Config config_;
  vault::Keyring keyring_;
  ledger::LedgerStore f2_ledger_;
  std::unique_ptr<engine::EngineLedger> ledger_;
  engine::DeviceCache device_cache_;
  engine::membership::VaultEpochs vault_epochs_;
  std::optional<engine::membership::Removal> removal_;
  std::optional<org::OrgState> org_state_;
  std::unique_ptr<StorageCache> storage_cache_;
  std::unique_ptr<engine::LegacyView> legacy_view_;  // the format-2 view, cached

  // Plain fields.
  uint64_t generation_ = 0;
  bool in_exclusive_ = false;
  bool reread_ = false;  // the generation could not be raised: read the directory again
  engine::ClockState clock_;
  std::pair<uint64_t, uint64_t> last_scan_{0, 0};
  bool pull_failed_ = false;
  uint64_t publish_bytes_ = 67108864;
  std::chrono::seconds publish_interval_{30};
  // Not kept (none), armed (empty) or holding the round's pull.
  std::optional<std::optional<std::vector<Id>>> pull_slot_;
};

struct Engine::Joined {
  Engine engine;
  std::vector<std::string> notes;
};

struct Engine::Created {
  Engine engine;
  SecretText master_hex;
  SecretText recovery_hex;
};

}  // namespace brimlo
