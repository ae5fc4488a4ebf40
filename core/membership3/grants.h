// Grants: records sealed to one recipient device's key-encapsulation key that
// hand it keys. A folder grant gives a folder epoch key (with older ones, the
// folder's dedup-hash key, the role granted and, for folders shared with other
// people, the folder's directory); a vault grant gives a vault epoch key. The
// folder keys a device collects form its `GrantedKeys`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/membership3.h"
#include "core/record/body.h"
#include "core/record/keys.h"

namespace brimlo::membership3 {

inline constexpr size_t kMaxOlderEpochs = 65'536;
inline constexpr size_t kMaxDirectoryEntries = 65'536;
inline constexpr size_t kMaxDirectoryKeyBytes = 4'096;
inline constexpr size_t kMaxRoleHistory = 1'024;

struct DirectoryEntry {
  Id16 device{};
  std::string name;
  std::vector<uint8_t> signing_key;
  std::vector<uint8_t> kem_public;
  bool vault_device = false;  // false for a device of another person
  std::vector<std::pair<Stamp, std::optional<Role>>> history;  // oldest first; no role: it left
  std::optional<uint64_t> cutoff_seq;

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// A folder's participants as the granting device saw them.
struct Directory {
  Stamp stamp;
  std::string name;
  Id16 creator{};
  std::vector<DirectoryEntry> entries;

  void encode(compact::Writer& w) const;
  static Result<Directory> decode(compact::Reader& r);
  Status check() const;
  friend bool operator==(const Directory&, const Directory&) = default;
};

inline crypto::SecretKey zero_key() { return crypto::SecretKey(std::array<uint8_t, 32>{}); }

struct GrantRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Grant;
  Id16 folder{};
  uint32_t epoch = 0;
  Id16 recipient{};
  Id16 issuer{};
  Role role = Role::Viewer;
  crypto::SecretKey key = zero_key();
  crypto::SecretKey dedup_key = zero_key();
  std::vector<std::pair<uint32_t, crypto::SecretKey>> older;  // ascending, all below `epoch`
  std::optional<Directory> directory;

  void encode(compact::Writer& w) const;
  static Result<GrantRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

struct VaultGrantRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Grant;
  uint32_t epoch = 0;
  Id16 recipient{};
  Id16 issuer{};
  crypto::SecretKey key = zero_key();

  void encode(compact::Writer& w) const;
  static Result<VaultGrantRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

// The folder's dedup-hash key, from its epoch-0 key.
crypto::SecretKey dedup_hash_key(const crypto::SecretKey& epoch0, const Id16& folder);

// One folder's keys by folder epoch.
struct FolderKeys {
  crypto::SecretKey dedup_key = zero_key();
  Id16 folder{};
  std::map<uint32_t, crypto::SecretKey> keys;

  // Adds the epochs not yet held from keys of the same folder and dedup key;
  // false, and nothing changed, for another folder or dedup key.
  bool merge(const FolderKeys& other);
};

// A copy that wipes its own keys when dropped.
FolderKeys clone_keys(const FolderKeys& k);

class GrantedKeys final : public record::RecordKeys {
 public:
  // False when the keys conflict with those held (another dedup key).
  bool add(FolderKeys keys);
  const FolderKeys* get(const Id16& folder) const;
  bool holds(const Id16& folder, uint32_t epoch) const;
  const std::map<Id16, FolderKeys>& all() const { return folders_; }

  // The folder metadata and share-ledger keys of held epochs.
  std::optional<crypto::SecretKey> symmetric(const record::KeyId& key) const override;
  std::optional<kem::EncapsKey> kem_public(const Id16&) const override { return std::nullopt; }
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16&, std::span<const uint8_t>) const override {
    return std::optional<crypto::SecretKey>();
  }

 private:
  std::map<Id16, FolderKeys> folders_;
};

}  // namespace brimlo::membership3
