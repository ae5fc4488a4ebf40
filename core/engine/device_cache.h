// `devices.json`: what this device knows about the vault's devices (enrolled,
// replica and member devices, revocations, published details), kept locally so
// that lists and names need no storage. Written whole by `Engine::save_devices`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/ids.h"
#include "core/json.h"
#include "core/vault/records.h"

namespace brimlo::engine {

inline constexpr std::string_view kDevicesFile = "devices.json";

// A revoked device, as the cache keeps it.
struct Revoked {
  std::string by;  // the revoking device's id
  int64_t issued_utc = 0;
  uint64_t cutoff_seq = 0;
  bool wipe = false;

  json::Value to_json() const;
  static Result<Revoked> from_json(const json::Value& v);
  friend bool operator==(const Revoked&, const Revoked&) = default;
};

// What a device published about itself.
struct DeviceDetails {
  std::string device;
  std::string os;
  std::string os_version;
  std::string model;
  std::string arch;
  std::string app_version;
  int64_t updated_utc = 0;
  std::optional<int64_t> last_sync_utc;
  std::string platform;

  json::Value to_json() const;
  static Result<DeviceDetails> from_json(const json::Value& v);
  friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

struct DeviceCache {
  vault::DeviceMap devices;
  vault::DeviceMap replicas;
  vault::DeviceMap members;
  std::map<Id, Revoked> revoked;
  std::map<Id, uint32_t> record_epochs;  // only non-zero values
  std::map<Id, DeviceDetails> details;
  std::map<Id, uint64_t> share_viewers;  // left out of the file while empty

  // The cache of `<home>/devices.json`; empty when the file's metadata cannot
  // be read; "read {}" or "parse {}" otherwise.
  static Result<DeviceCache> load(const std::filesystem::path& home);
  Status save(const std::filesystem::path& home) const;

  json::Value to_json() const;
  static Result<DeviceCache> from_json(const json::Value& v);
  friend bool operator==(const DeviceCache&, const DeviceCache&) = default;
};

}  // namespace brimlo::engine
