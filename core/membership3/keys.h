// The vault keys a device holds by epoch, and the membership key ring: the one
// `RecordKeys` through which every membership record is sealed and opened.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/kem.h"
#include "core/membership3.h"
#include "core/record/keys.h"

namespace brimlo::membership3 {

class DeviceRegistry;
class GrantedKeys;
class MemberRegistry;

// Vault epoch to its key, ascending; keys are wiped when dropped.
class VaultKeys {
 public:
  // The greatest epoch held; 0 when none is.
  uint32_t newest_epoch() const { return keys_.empty() ? 0 : keys_.rbegin()->first; }
  // The key of epoch 0, or none.
  const crypto::SecretKey* k3_0() const { return get(0); }
  const crypto::SecretKey* get(uint32_t epoch) const;
  // Replaces any key already held for the epoch.
  void insert(uint32_t epoch, crypto::SecretKey key) { keys_.insert_or_assign(epoch, std::move(key)); }
  const std::map<uint32_t, crypto::SecretKey>& all() const { return keys_; }

 private:
  std::map<uint32_t, crypto::SecretKey> keys_;
};

// The keys one membership operation may use. It borrows what it names: the
// tables it points to must outlive it.
class KeyRing final : public record::RecordKeys {
 public:
  KeyRing(const VaultKeys& vault_keys, const Id16& own_device) : vault_keys_(vault_keys), own_device_(own_device) {}

  // Keys named explicitly, looked up before anything is derived.
  std::vector<std::pair<record::KeyId, crypto::SecretKey>> extra;
  const kem::DecapsKey* own_decaps = nullptr;
  const DeviceRegistry* devices = nullptr;
  const GrantedKeys* granted = nullptr;
  const MemberRegistry* members = nullptr;
  std::optional<crypto::SecretKey> recovery;

  std::optional<crypto::SecretKey> symmetric(const record::KeyId& key) const override;
  std::optional<kem::EncapsKey> kem_public(const Id16& device) const override;
  Result<std::optional<crypto::SecretKey>> kem_decapsulate(const Id16& device,
                                                           std::span<const uint8_t> ciphertext) const override;

 private:
  const VaultKeys& vault_keys_;
  Id16 own_device_;
};

// A vault key of an epoch as the record kinds sealed under it use it.
crypto::SecretKey registry_key(const crypto::SecretKey& vault_key);      // "registry@e"
crypto::SecretKey ledger_key(const crypto::SecretKey& vault_key);        // "ledger@e"
crypto::SecretKey epoch_record_key(const crypto::SecretKey& vault_key);  // "epoch@e"

}  // namespace brimlo::membership3
