// Key epochs. A folder epoch record opens a new key of one folder and says who
// keeps access with which role and who was removed; a revocation tells the
// vault that a device was removed and where its own streams are cut off; a
// vault epoch record opens a new vault key and carries the previous one, so
// that the newest key unlocks the whole chain down to epoch 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/membership3.h"
#include "core/membership3/keys.h"
#include "core/membership3/store.h"
#include "core/record/body.h"

namespace brimlo::membership3 {

inline constexpr size_t kMaxEpochEntries = 65'536;

// Up to which number a removed device's own stream stays valid.
struct StreamCut {
  uint8_t kind = 0;  // a record kind number
  Id16 scope{};
  uint32_t epoch = 0;  // 0 for streams without one
  Id16 recipient{};    // all zero for streams without one
  uint64_t seq = 0;

  void encode(compact::Writer& w) const;
  static Result<StreamCut> decode(compact::Reader& r);
  friend bool operator==(const StreamCut&, const StreamCut&) = default;
};

// Per removed device, its cut-offs (JSON form in epochs_json.h).
using DeviceCuts = std::vector<std::pair<Id16, std::vector<StreamCut>>>;

struct Removed {
  Id16 device{};
  uint64_t cutoff_seq = 0;  // the removed device's ledger head when it was removed
  friend bool operator==(const Removed&, const Removed&) = default;
};

struct FolderEpochRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::ShareEpoch;
  Id16 folder{};
  uint32_t epoch = 0;
  Id16 issuer{};
  std::vector<Participant> participants;
  std::vector<Removed> removed;

  void encode(compact::Writer& w) const;
  static Result<FolderEpochRecord> decode(compact::Reader& r);
  Status check(const record::RecordHeader& header) const override;
};

struct RevocationRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Revocation;
  Id16 device{};
  std::string name;
  Id16 by{};
  uint64_t cutoff_seq = 0;
  bool wipe = false;
  uint32_t epoch = 0;
  std::optional<std::vector<StreamCut>> cuts;  // the tail, absent in older records

  void encode(compact::Writer& w) const;
  static Result<RevocationRecord> decode(compact::Reader& r);
  // Who may write one is the trust's rule; any body that decodes is sound.
  Status check(const record::RecordHeader&) const override { return {}; }
  Status take_tail(compact::Reader& rest) override;
};

// One folder's epoch records, with the forks two devices made and the choices
// that settle them.
struct FolderEpochs {
  std::map<uint32_t, FolderEpochRecord> records;
  std::map<uint32_t, std::set<Id16>> writers;
  std::map<uint32_t, std::set<Id16>> forks;
  std::map<uint32_t, Id16> chosen;

  uint32_t current() const { return records.empty() ? 0 : records.rbegin()->first; }
  std::vector<uint32_t> unresolved() const;
  Status resolve(uint32_t epoch, const Id16& device);
  // Whether the newest record at or below `epoch` that names the device removes it.
  bool removed_at(const Id16& device, uint32_t epoch) const;
  // The role of the newest participant entry at or below `epoch`.
  std::optional<Role> role_kept(const Id16& device, uint32_t epoch) const;
};

// ---- Vault epochs ----

struct VaultEpochRecord : record::RecordBody {
  static constexpr record::Kind kKind = record::Kind::Epoch;
  uint32_t epoch = 0;
  Id16 issuer{};
  uint32_t previous = 0;
  crypto::SecretKey previous_key{std::array<uint8_t, 32>{}};
  std::vector<Id16> devices;  // the devices that stay
  std::vector<Id16> removed;  // whose removal started the epoch

  void encode(compact::Writer& w) const;
  static Result<VaultEpochRecord> decode(compact::Reader& r);
  // Its number, its writer, and a previous epoch below it.
  Status check(const record::RecordHeader& header) const override;
};

struct OpenedEpoch {
  VaultEpochRecord record;
  std::vector<record::SignedRecord> parts;  // in part order
};

// The record of vault epoch `n` that opens with its key, from the preferred
// writer when one is given, else from the greatest writer id. With `key_of`,
// only records whose writer's key is known and whose hybrid signatures verify
// are candidates: a device that once held an epoch key cannot plant a chain.
std::optional<OpenedEpoch> open_vault_epoch(StorageList storages, const Id16& vault, uint32_t n,
                                            const crypto::SecretKey& key, const std::optional<Id16>& preferred,
                                            const KeyOf* key_of = nullptr);

struct VaultChain {
  VaultKeys keys;                    // every epoch from the start down to 0
  std::vector<OpenedEpoch> opened;   // the records above 0, the start first
};

// Walks from epoch `n` down to 0; "the record of vault epoch {} is missing or
// does not open with its key" when a link is missing, and then no keys at all.
Result<VaultChain> walk_vault_chain(StorageList storages, const Id16& vault, uint32_t n, const crypto::SecretKey& key,
                                    const std::map<uint32_t, Id16>& preferred, const KeyOf* key_of = nullptr);

// The newest listed epoch whose record opens with the key; the first listing error.
Result<std::optional<uint32_t>> epoch_of_key(StorageList storages, const Id16& vault, const crypto::SecretKey& key);

// The greatest number (below 2^32 - 1) of parts of `kind` under `prefix`; 0 for none.
Result<uint32_t> highest_listed(StorageList storages, std::string_view prefix, record::Kind kind);

}  // namespace brimlo::membership3
