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
#include "core/engine/revoked.h"
#include "core/vault/records.h"

namespace brimlo::engine {

inline constexpr std::string_view kDevicesFile = "devices.json";

struct DeviceCache {
  vault::DeviceMap devices;
  vault::DeviceMap replicas;
  vault::DeviceMap members;
  // The other maps are keyed by device id text, in ascending order.
  std::map<std::string, Revoked> revoked;
  std::map<std::string, uint32_t> record_epochs;  // only non-zero values
  std::map<std::string, json::Value> details;     // what each device published about itself
  std::map<std::string, uint64_t> share_viewers;  // left out of the file while empty

  // The cache of `<home>/devices.json`; empty when the file's metadata cannot
  // be read; "read {}" or "parse {}" otherwise.
  static Result<DeviceCache> load(const std::filesystem::path& home);
  Status save(const std::filesystem::path& home) const;

  json::Value to_json() const;
  static Result<DeviceCache> from_json(const json::Value& v);
  friend bool operator==(const DeviceCache&, const DeviceCache&) = default;
};

}  // namespace brimlo::engine
