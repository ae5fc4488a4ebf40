// Folder records: the owners of a folder describe it (name, settings) and
// change who takes part in it (roles, denials, member keys, removal) in signed
// records of their own streams. Every change carries a stamp, so the records of
// all writers fold into one `FolderState` in one order, whatever order they
// were read in. The `FolderRegistry` is every folder's state with the role
// questions the trust table and the ledger ask of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ledger3/scope.h"
#include "core/membership3.h"
#include "core/membership3/epochs.h"
#include "core/membership3/store.h"
#include "core/record/body.h"

namespace brimlo::membership3 {

inline constexpr size_t kMaxFolderName = 128;
inline constexpr size_t kMaxFolderEntries = 65'536;
inline constexpr size_t kMaxSettings = 1'024;
inline constexpr size_t kMaxSettingKey = 128;
inline constexpr size_t kMaxSettingValue = 4'096;
inline constexpr size_t kMaxMemberKeyBytes = 4'096;

struct Denied {
  Id16 device{};
  Stamp stamp;
  friend bool operator==(const Denied&, const Denied&) = default;
};

struct MemberKeys {
  Id16 device{};
  std::string name;
  std::vector<uint8_t> signing_key;  // a serialized VerifyingKey; its hash gives `device`
  std::vector<uint8_t> kem_public;
  Stamp stamp;
  friend auto operator<=>(const MemberKeys&, const MemberKeys&) = default;
  friend bool operator==(const MemberKeys&, const MemberKeys&) = default;
};

// A folder id: derived from its creating device and a random nonce.
Id16 folder_id(const Id16& creator, const Id16& nonce);

struct FolderRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Folder;
  Id16 folder{};
  std::string name;
  std::map<std::string, std::string> settings;
  Stamp stamp;
  std::optional<Id16> nonce;  // only in the record that creates the folder
  std::vector<Participant> participants;
  std::vector<Denied> denied;
  std::vector<MemberKeys> keys;
  std::optional<Stamp> removed;

  void encode(compact::Writer& w) const;
  static Result<FolderRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

struct FolderState {
  std::optional<Stamp> removed;
  std::string name;
  std::string display_name;
  Id16 id{};
  int64_t created_utc = 0;
  std::map<std::string, std::string> settings;
  Id16 creator{};
  std::map<Id16, std::pair<std::optional<Role>, Stamp>> roles;
  uint64_t skipped = 0;  // entries dropped because their writer was not permitted
  uint64_t max_counter = 0;
  std::map<Id16, std::vector<std::pair<Stamp, std::optional<Role>>>> history;
  std::map<Id16, MemberKeys> keys;

  // `records` of one folder in the order read; `removed` the devices removed
  // from the vault. None without a creating record.
  static std::optional<FolderState> build_with(const std::vector<record::Record<FolderRecord>>& records,
                                               const std::set<Id16>& removed);
  std::vector<Participant> participants() const;
  std::optional<Role> role(const Id16& device) const;
  std::vector<Id16> owners() const;
};

struct RoleAt {
  bool known_folder = false;
  std::optional<Role> role;
};

// Also the ledger's source of folder roles: whether a writer could write at a position.
struct FolderRegistry final : ledger3::FolderRoles {
  std::map<Id16, FolderState> folders;
  std::map<Id16, FolderEpochs> epochs;

  static Result<FolderRegistry> read_with(StorageList storages, const Id16& vault, const record::RecordKeys& keys,
                                          const record::RecordTrust& trust, RecordsRefused& tally,
                                          const std::set<Id16>& removed);
  const FolderState* get(const Id16& folder) const;
  std::optional<Role> role(const Id16& device, const Id16& folder, uint32_t epoch) const;
  RoleAt role_at(const Id16& device, const Id16& folder, uint64_t position) const;
  ledger3::RoleAnswer writes_at(const Id16& device, const Id16& folder, uint64_t position) const override;
  std::optional<Role> former_role(const Id16& device, const Id16& folder) const;
  std::optional<Role> writer_role(const Id16& device, const Id16& folder, uint32_t epoch) const;
  // Makes display names distinct ignoring case, oldest folder first; removed
  // and excluded folders keep their names and reserve none.
  void dedupe_names(const std::set<Id16>* excluded = nullptr);
};

// The stronger of two roles, either possibly absent.
std::optional<Role> stronger(std::optional<Role> a, std::optional<Role> b);

}  // namespace brimlo::membership3
