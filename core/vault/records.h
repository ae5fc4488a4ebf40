// The records that bind a place to its vault: the device directory's
// `vault.json`, each storage's `vault/meta.json`, and enrolled devices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/ids.h"
#include "core/json.h"

namespace brimlo::crypto {
class VerifyingKey;
}

namespace brimlo::vault {

inline constexpr uint16_t kFormatVersion = 3;
inline constexpr std::string_view kVaultFile = "vault.json";
inline constexpr std::string_view kMetaObject = "vault/meta.json";

// `vault.json`: which vault and device a device directory serves.
struct LocalVault {
  uint16_t format_version = kFormatVersion;
  Id vault_id;
  Id device_id;
  std::string device_name;
  int64_t created_utc = 0;
  // A device that joined another person's vault through a share: it holds
  // folder keys but not the vault key.
  bool member = false;

  json::Value to_json() const;
  static Result<LocalVault> from_json(const json::Value& v);
};

// `vault/meta.json` on every storage of a vault.
struct VaultMeta {
  uint16_t format_version = kFormatVersion;
  Id vault_id;
  int64_t created_utc = 0;

  json::Value to_json() const;
  static Result<VaultMeta> from_json(const json::Value& v);
  // The storage object's bytes: pretty JSON.
  std::string to_bytes() const;
  static Result<VaultMeta> from_bytes(std::string_view bytes);
};

struct DeviceRecord {
  Id device_id;
  std::string name;
  std::string pubkey_hex;  // VerifyingKey bytes: 1984 (hybrid) or 32 (legacy)
  int64_t enrolled_utc = 0;

  // Decodes `pubkey_hex` (either case).
  Result<crypto::VerifyingKey> pubkey() const;

  json::Value to_json() const;
  static Result<DeviceRecord> from_json(const json::Value& v);
  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// Device records by device id text; a repeated id keeps its last record.
using DeviceMap = std::map<Id, DeviceRecord>;
json::Value to_json(const DeviceMap& devices);
Result<DeviceMap> device_map_from_json(const json::Value& v);

}  // namespace brimlo::vault
