// A folder's keys: one folder key per key epoch, the dedup key that names
// chunks, and what derives from them to seal chunks and folder metadata.
// Built once from a folder record and never changed, so threads may share one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/ids.h"
#include "core/vault/keyring.h"

namespace brimlo::vault {

using FolderIdBytes = std::array<uint8_t, 16>;

// The record's folder id as its 16 bytes.
Result<FolderIdBytes> folder_bin(const FolderRecord& record);

class FolderKeys {
 public:
  // Fails when no epoch key is held.
  static Result<FolderKeys> make(const FolderRecord& record, std::map<uint32_t, crypto::SecretKey> epochs,
                                 crypto::SecretKey dedup_key);

  FolderKeys(FolderKeys&&) = default;
  FolderKeys& operator=(FolderKeys&&) = default;

  // The key that seals one chunk under an epoch.
  Result<crypto::SecretKey> chunk_key(uint32_t epoch, std::string_view chunk_id) const;
  // A keyed hash of the payload, so the same payload in the same folder and
  // epoch always seals to the same bytes.
  Result<std::array<uint8_t, 24>> chunk_nonce(uint32_t epoch, std::span<const uint8_t> payload) const;
  // The associated data of a sealed chunk. It looks no epoch up; it fails only
  // on ids that are not hex.
  Result<crypto::Bytes> chunk_aad(std::string_view vault_id, uint32_t epoch, std::string_view chunk_id,
                                  uint64_t plain_len, uint64_t payload_len) const;
  // The metadata key of every held epoch, ascending; the last is `meta_key`.
  std::vector<crypto::SecretKey> meta_keys() const;
  // The seed of the folder's content-defined chunker.
  crypto::SecretKey chunker_seed() const;

  const Id& folder_id() const { return folder_id_; }
  const FolderIdBytes& id_bytes() const { return id_bytes_; }
  // Every folder key held here, by epoch; never empty.
  const std::map<uint32_t, crypto::SecretKey>& epochs() const { return epochs_; }
  const crypto::SecretKey& dedup_key() const { return dedup_key_; }
  // The metadata key of the highest epoch.
  const crypto::SecretKey& meta_key() const { return meta_key_; }
  uint32_t current_epoch() const { return current_epoch_; }

 private:
  FolderKeys(Id folder_id, FolderIdBytes id_bytes, std::map<uint32_t, crypto::SecretKey> epochs,
             crypto::SecretKey dedup_key, crypto::SecretKey meta_key, uint32_t current_epoch)
      : folder_id_(std::move(folder_id)),
        id_bytes_(id_bytes),
        epochs_(std::move(epochs)),
        dedup_key_(std::move(dedup_key)),
        meta_key_(std::move(meta_key)),
        current_epoch_(current_epoch) {}
  Result<const crypto::SecretKey*> epoch_key(uint32_t epoch) const;

  Id folder_id_;
  FolderIdBytes id_bytes_;
  std::map<uint32_t, crypto::SecretKey> epochs_;
  crypto::SecretKey dedup_key_;
  crypto::SecretKey meta_key_;
  uint32_t current_epoch_;
};

}  // namespace brimlo::vault
