#include "core/membership3/keys.h"

#include "core/membership3/devices.h"
#include "core/membership3/grants.h"
#include "core/membership3/members.h"

namespace brimlo::membership3 {

using record::KeyId;

const crypto::SecretKey* VaultKeys::get(uint32_t epoch) const {
  auto it = keys_.find(epoch);
  return it == keys_.end() ? nullptr : &it->second;
}

crypto::SecretKey registry_key(const crypto::SecretKey& vault_key) {
  return vault_key.derive_with_prefix(crypto::kFormat3, "device-registry");
}
crypto::SecretKey ledger_key(const crypto::SecretKey& vault_key) {
  return vault_key.derive_with_prefix(crypto::kFormat3, "ledger");
}
crypto::SecretKey epoch_record_key(const crypto::SecretKey& vault_key) {
  return vault_key.derive_with_prefix(crypto::kFormat3, "epoch-record");
}

std::optional<crypto::SecretKey> KeyRing::symmetric(const KeyId& key) const {
  for (const auto& [id, secret] : extra) {
    if (id == key) return secret.clone();
  }
  switch (key.type) {
    case KeyId::Type::Registry:
    case KeyId::Type::Ledger:
    case KeyId::Type::Epoch: {
      const crypto::SecretKey* vault_key = vault_keys_.get(key.n);
      if (!vault_key) return std::nullopt;
      if (key.type == KeyId::Type::Registry) return registry_key(*vault_key);
      if (key.type == KeyId::Type::Ledger) return ledger_key(*vault_key);
      return epoch_record_key(*vault_key);
    }
    case KeyId::Type::Meta:
    case KeyId::Type::ShareLedger:
      if (!granted) return std::nullopt;
      return granted->symmetric(key);
    case KeyId::Type::Recovery:
      if (!recovery) return std::nullopt;
      return recovery->clone();
    case KeyId::Type::Kem:
    case KeyId::Type::Replica:
    case KeyId::Type::None: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<kem::EncapsKey> KeyRing::kem_public(const Id16& device) const {
  if (devices) {
    auto it = devices->devices.find(device);
    if (it != devices->devices.end()) {
      auto key = kem::EncapsKey::from_bytes(it->second.first.kem_public);
      if (key.ok()) return std::move(key).value();
    }
  }
  if (members) {
    for (const auto& [at, member] : members->members()) {
      if (at.second != device) continue;
      auto key = kem::EncapsKey::from_bytes(member.kem_public);
      if (!key.ok()) return std::nullopt;
      return std::move(key).value();
    }
  }
  return std::nullopt;
}

Result<std::optional<crypto::SecretKey>> KeyRing::kem_decapsulate(const Id16& device,
                                                                  std::span<const uint8_t> ciphertext) const {
  if (device != own_device_ || !own_decaps) return std::optional<crypto::SecretKey>();
  return std::optional<crypto::SecretKey>(BRIMLO_TRY(own_decaps->decapsulate(ciphertext)));
}

}  // namespace brimlo::membership3
