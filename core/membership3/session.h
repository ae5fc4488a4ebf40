// The membership session: one short-lived handle over a vault's membership
// records. It reads every record into memory (`refresh`), works out the vault
// keys, removals, folders, folder epochs and folder keys this device may hold,
// and writes the records of membership changes. Everything it needs from the
// device is passed in and everything it learns is left in its fields; it
// touches no device directory, holds no lock and is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/kem.h"
#include "core/membership3/devices.h"
#include "core/membership3/epochs.h"
#include "core/membership3/folders.h"
#include "core/membership3/grants.h"
#include "core/membership3/keys.h"
#include "core/membership3/members.h"
#include "core/membership3/requests.h"
#include "core/membership3/store_writer.h"
#include "core/membership3/strongrooms.h"
#include "core/signing.h"

namespace brimlo::engine::membership {
struct PendingVaultKey;
struct PendingFolderKey;
}  // namespace brimlo::engine::membership

namespace brimlo::membership3 {

class Trust;

// A Strongroom folder's id: from the creating device and its folder key, so
// that the same key always gives the same id on that device.
Id16 strongroom_folder_id(const Id16& device, const crypto::SecretKey& folder_key);

// A journal entry of a key epoch this device started and has not finished
// (the engine keeps the journal; the session only reports to it).
using PendingKey = std::variant<engine::membership::PendingVaultKey, engine::membership::PendingFolderKey>;
// Called with true before the record of a new key epoch is written, with false once it is finished.
using PendingHook = std::function<Status(const PendingKey&, bool)>;

// The organisation's administrator devices as a joining device reads them
// (storages, vault id in hex, the vault keys it holds); none outside an organisation.
using AdminsReader =
    std::function<Result<std::optional<std::set<Id16>>>(StorageList, std::string_view, const VaultKeys&)>;

// What a removal did: who got the new vault key (this device first), the
// folders given a new key epoch and those left for an owner to re-key.
struct RemovalReport {
  std::vector<Id16> keys_sent_to;
  std::vector<std::pair<Id16, uint32_t>> rekeyed;
  std::vector<Id16> not_rekeyed;
  uint32_t epoch = 0;
};

// Writes one device's revocation: the device, its ledger cut-off, whether it
// wipes itself, the vault epoch that removed it and its stream cut-offs.
using RevocationWriter =
    std::function<Status(const Id16&, uint64_t, bool, uint32_t, std::optional<std::vector<StreamCut>>)>;

// What starting a folder epoch handed out.
struct EpochStart {
  Id16 folder{};
  uint32_t epoch = 0;
  FolderKeys keys;               // every epoch held now, the new one included
  std::vector<Id16> granted;     // this device first, then the members in order
  std::vector<Id16> missing;     // members no grant could reach
  bool escrowed = false;
};

// A folder epoch no owner's escrow holds.
struct MissingEscrow {
  std::string folder_name;
  Id16 folder{};
  uint32_t epoch = 0;
  friend bool operator==(const MissingEscrow&, const MissingEscrow&) = default;
};

// A folder's epochs and, when any were held or accepted, its keys.
struct LoadedFolder {
  FolderEpochs epochs;
  std::optional<FolderKeys> keys;
};

class Membership {
 public:
  // Opens a session and reads every record; no session when the read fails.
  static Result<Membership> open_with_admins(const Id16& vault, std::vector<Storage*> storages,
                                             std::shared_ptr<const crypto::SigningKey> signing_key,
                                             std::shared_ptr<const kem::DecapsKey> kem_key, VaultKeys vault_keys,
                                             std::map<uint32_t, Id16> vault_kept,
                                             std::optional<std::set<Id16>> admins);
  // A session for a device that holds nothing but one vault key, which must be
  // the newest. Without `admins_for_join` the vault is taken to have no organisation.
  static Result<Membership> join_in_vault(const Id16& vault, std::string_view vault_hex,
                                          std::vector<Storage*> storages,
                                          std::shared_ptr<const crypto::SigningKey> signing_key,
                                          std::shared_ptr<const kem::DecapsKey> kem_key, crypto::SecretKey k3,
                                          const AdminsReader& admins_for_join = {});

  // Re-reads every membership record; the first error stops it.
  Status refresh();
  // Replaces `devices` from the device records; unchanged on error.
  Status read_devices();
  // A copy of the folder's epochs; empty for an unknown folder.
  FolderEpochs folder_epochs(const Id16& folder) const;
  // The directory a grant of the folder carries; none for an unknown folder.
  std::optional<Directory> directory(const Id16& folder) const;

  // ---- Vault epochs ----
  // Checks the chain the newest held key opens and decides the removals.
  Status read_vault_epochs();
  // Forked vault epochs with no kept version, ascending.
  std::vector<uint32_t> unresolved_vault_forks() const;
  // Opens one folder epoch record with that epoch's folder key.
  Result<FolderEpochRecord> open_epoch_record(const Id16& folder, uint32_t epoch, const crypto::SecretKey& k9,
                                              std::span<const NamedPart> parts, RecordsRefused& tally) const;

  // ---- Vault grants and enrolment ----
  Status write_vault_grant(uint32_t epoch, crypto::SecretKey key, const Id16& recipient);
  // True when at least one vault key was adopted.
  Result<bool> adopt_vault_grants();
  // The devices a grant of the newest vault key was written to, in order.
  Result<std::vector<Id16>> grant_missing_vault_keys();
  Status enrol_with(std::string_view name, std::optional<DeviceDetails> details);

  // ---- Folder epochs and keys ----
  // Rebuilds the folder-epochs table of `folders` and `granted`.
  Status read_folder_keys();
  // `grants`: the accepted grants of the folder addressed to this device, any order.
  Result<LoadedFolder> load_folder(const Id16& folder, std::vector<record::Record<GrantRecord>> grants);

  // ---- Folder records, grants and members ----
  // Name and settings of a folder record.
  using FolderFields = std::pair<std::string, std::map<std::string, std::string>>;
  // The folder record, then the creator's grant of epoch 0; the new folder's id.
  // With a recovery key the epoch-0 key is escrowed too.
  Result<Id16> create_folder(std::string_view name, std::map<std::string, std::string> settings,
                             const crypto::SecretKey* recovery_key = nullptr);
  // Without fields the folder keeps its current name and settings. Does not refresh.
  Status write_folder_record_with(const Id16& folder, std::optional<Id16> creation, std::optional<FolderFields> fields,
                                  std::vector<Participant> additions, std::vector<Denied> removals,
                                  std::vector<MemberKeys> member_keys);
  // Seals the key of `epoch` (and every older one held) to one device. Does not refresh.
  Status write_grant(const FolderKeys& keys, uint32_t epoch, const Id16& recipient, Role role);
  // `write_grant` with the keys this device holds, by an owner of the folder.
  Status issue_grant(const Id16& folder, uint32_t epoch, const Id16& recipient, Role role);
  // Shares the folder with a device of another vault; its device id.
  Result<Id16> add_member(const Id16& folder, std::string_view name, std::span<const uint8_t> signing_key_bytes,
                          std::span<const uint8_t> kem_key_bytes, Role role);
  // Makes a newly paired device of this vault a member of the folders; its device id.
  Result<Id16> grant_to_joiner(std::string_view name, std::span<const uint8_t> signing_key_bytes,
                               std::span<const uint8_t> kem_key_bytes, const std::vector<Id16>& folders,
                               Role role);
  // Grants the folder's current key again to its members from other vaults.
  Status refresh_member_grants(const Id16& folder);
  Status remove_folder(const Id16& folder);

  // ---- Folder epochs ----
  // A new key for the folder that the removed devices never receive; `attempt`
  // is 0 for every caller but itself.
  Result<EpochStart> start_folder_epoch_at(const Id16& folder, std::vector<Removed> removed_devices,
                                           const crypto::SecretKey* recovery_key, uint32_t attempt = 0);
  // Keeps `keep`'s record where two owners started the same epoch.
  Status resolve_folder_epoch(const Id16& folder, uint32_t epoch, const Id16& keep);

  // ---- Pending key journal ----
  // Finishes the key epochs this device started and left unfinished; the
  // entries that are done (copies, in order). The others stay journalled.
  Result<std::vector<PendingKey>> resume_pending(const std::vector<PendingKey>& entries);

  // ---- Escrows and folder recovery ----
  // Seals the folder's keys of `epoch` for recovery with the vault's recovery key.
  Status write_escrow(const FolderKeys& keys, uint32_t epoch, const crypto::SecretKey& recovery_key);
  // Every folder's keys from the escrows that owners or creators wrote; claims the orphaned ones.
  Result<std::vector<FolderKeys>> recover_all_folders(const crypto::SecretKey& recovery_key);
  // Makes this device owner of each recovered folder that has no owner left; their ids.
  Result<std::vector<Id16>> claim_recovered_folders();
  // Keys recovered by an earlier session.
  void add_recovered(FolderKeys keys);
  // The held folder epochs that no owner or creator has escrowed, by folder and epoch.
  Result<std::vector<MissingEscrow>> missing_escrows() const;

  // ---- Device removal ----
  // Starts a vault epoch without the targets (device, ledger cut-off), hands
  // its key to the devices that stay, revokes each target and re-keys the
  // folders they took part in. `attempt` is 0 from callers.
  Result<RemovalReport> remove_devices_at(const std::vector<std::pair<Id16, uint64_t>>& targets, bool wipe,
                                          const crypto::SecretKey* recovery_key, int attempt = 0);
  Status write_revocation(const Id16& device, uint64_t cutoff_seq, bool wipe, uint32_t epoch,
                          std::optional<std::vector<StreamCut>> cuts);
  // Per stream of the device's folder, folder grant and escrow records, the
  // last number up to which every record is there and signed by it.
  Result<std::vector<StreamCut>> signed_stream_cuts(const Id16& device) const;
  // Re-keys the folders this device owns that still list a removed device; never fails.
  std::vector<std::pair<Id16, uint32_t>> rekey_after_removals(const crypto::SecretKey* recovery_key);

  // ---- Folder requests ----
  // Writes one request of this device for the folder.
  Status request_folder(const Id16& folder, Role role);
  // The open requests of the folder, in device id order.
  Result<std::vector<PendingRequest>> list_requests(const Id16& folder);
  // How many request records of the vault are accepted.
  Result<uint64_t> read_all_requests() const;
  // Also changes an existing participant's role; by an owner only.
  Status approve(const Id16& folder, const Id16& device, Role role);
  Status deny(const Id16& folder, const Id16& device);

  // ---- Strongroom records ----
  // The folder record (this device the first owner) and the Strongroom record
  // of a new Strongroom folder; its id, which the folder key fixes on this device.
  Result<Id16> create_strongroom(std::string_view name, const crypto::SecretKey& folder_key, StrongroomRecord record,
                                 const std::vector<std::pair<Id16, Role>>& members);
  // Writes the folder's Strongroom record again, stamped now; by an owner only.
  Status write_strongroom(StrongroomRecord record);

  // ---- Set when opened, or by the caller right after ----
  Id16 vault_id{};
  Id16 device_id{};
  std::shared_ptr<const crypto::SigningKey> signing_key;
  std::shared_ptr<const kem::DecapsKey> kem_key;
  std::vector<Storage*> storages;  // metadata storages, then the local records mirror
  std::optional<std::vector<Storage*>> write_targets;
  std::optional<LocalStores> local_stores;
  PendingHook pending_hook;
  RevocationWriter revocation_writer;  // none: `write_revocation`
  uint64_t clock_high = 0;  // every new stamp takes this plus one

  // ---- Owned tables ----
  VaultKeys vault_keys;
  DeviceRegistry devices;
  std::map<Id16, RevocationRecord> revocations;
  std::set<Id16> removed;
  std::map<uint32_t, std::set<Id16>> vault_forks;
  FolderRegistry folders;
  GrantedKeys granted;
  GrantedKeys recovered;
  std::map<std::pair<Id16, uint32_t>, Id16> folder_fork_choices;
  MemberRegistry members;
  RecordsRefused refused;
  std::map<uint32_t, Id16> vault_kept;
  std::optional<RevocationRecord> own_revocation;
  std::map<Id16, StrongroomRecord> strongrooms;
  std::set<Id16> org_held;
  std::set<uint32_t> vault_epochs_seen;
  std::optional<std::set<Id16>> admins;

 private:
  Membership() = default;

  // The keys this session lends a record reader or writer.
  KeyRing ring() const;
  Writer writer() const;
  bool owner_at(const Id16& folder, uint32_t epoch) const;
  // Seals the record under the newest held vault key and places it on this device's folder stream.
  Status place_folder_record(const FolderRecord& record);
  // The verifying keys of `devices`, loaded once per call.
  KeyOf signer_keys() const;
  // The vault epoch records by number, only administrators' in an organisation.
  Result<std::map<uint64_t, std::vector<Numbered>>> read_epoch_records(const KeyOf& key_of) const;
  Result<FolderEpochRecord> open_epoch_record_with(const Trust& trust, const Id16& folder, uint32_t epoch,
                                                   const crypto::SecretKey& k9, std::span<const NamedPart> parts,
                                                   RecordsRefused& tally) const;
  // Resumption of one journal entry: true when done, false when it stays.
  Result<bool> resume_folder(const engine::membership::PendingFolderKey& entry);
  Result<bool> resume_vault(const engine::membership::PendingVaultKey& entry);
  Result<LoadedFolder> load_folder_with(const Trust& trust, const KeyOf& key_of, const Id16& folder,
                                        std::vector<record::Record<GrantRecord>> grants);
};

}  // namespace brimlo::membership3
