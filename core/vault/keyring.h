// The keyring: the device's private list of the folders it knows, each with
// its keys, kept in `keyring.enc` sealed under the master key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/ids.h"
#include "core/json.h"
#include "core/placement.h"
#include "core/policy.h"
#include "core/secret.h"
#include "core/strongroom.h"

namespace brimlo::crypto {
class SecretKey;
}

namespace brimlo::vault {

class FolderKeys;

// A backup folder: the backup of a directory on some device.
struct BackupInfo {
  std::string source_device;
  std::string source_path;
  uint32_t retention_days = 0;
  int64_t created_utc = 0;

  json::Value to_json() const;
  static Result<BackupInfo> from_json(const json::Value& v);
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

// One folder. Key material is hex text, wiped when the record is dropped.
struct FolderRecord {
  Id folder_id;
  std::string name;
  SecretText key_hex;  // the epoch-0 folder key, or empty when not held here
  SecretText k11_hex;  // the dedup key; empty when derived from the epoch-0 key
  std::string created_by;
  int64_t created_utc = 0;
  bool shared = false;
  std::optional<policy::Policy> policy;
  int64_t policy_updated_utc = 0;
  std::optional<Placement> placement;
  int64_t placement_updated_utc = 0;
  std::optional<strongroom::StrongroomInfo> strongroom;
  int64_t removed_utc = 0;  // 0 while live; when the folder was forgotten here
  std::map<uint32_t, SecretText> epoch_keys;
  std::optional<BackupInfo> backup;

  bool live() const { return removed_utc <= 0; }
  bool is_backup() const { return backup.has_value(); }

  // The policy that governs the folder (its own, else the folder default), or
  // nothing when that policy asks for nothing.
  std::optional<policy::Policy> effective_policy() const;
  // The folder's keys by epoch and what derives from them.
  Result<FolderKeys> keys() const;

  json::Value to_json() const;
  static Result<FolderRecord> from_json(const json::Value& v);
};

}  // namespace brimlo::vault

namespace brimlo::strongroom {

// A Strongroom conversion under way, kept under the folder's old id.
struct Conversion {
  vault::FolderRecord old;
  Id new_folder;
  std::optional<StrongroomInfo> info;
  bool switched = false;  // `folders` holds the new record in place of the old

  json::Value to_json() const;
  static Result<Conversion> from_json(const json::Value& v);
};

}  // namespace brimlo::strongroom

namespace brimlo::vault {

struct Keyring {
  std::map<Id, FolderRecord> folders;
  std::map<Id, strongroom::Conversion> converting;

  // An absent `keyring.enc` is an empty keyring.
  static Result<Keyring> load(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
                              const Id& device_id);
  // Seals the whole keyring anew and replaces `keyring.enc`.
  Status save(const std::filesystem::path& dir, const crypto::SecretKey& master, const Id& vault_id,
              const Id& device_id) const;

  // The first live regular folder, in id order, whose name or id is `text`,
  // or whose id begins with `text` when it is 8 bytes or longer.
  const FolderRecord* find(std::string_view text) const;
  // The same among live backup folders.
  const FolderRecord* find_backup(std::string_view text) const;

  json::Value to_json() const;
  static Result<Keyring> from_json(const json::Value& v);
};

}  // namespace brimlo::vault
