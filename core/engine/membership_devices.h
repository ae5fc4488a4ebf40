// The questions the engine asks about devices, answered from its own state:
// this device's `vault.json`, the device cache, the removal notice, the
// organisation state and the vault key epochs. Nothing here reads a file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/engine/device_cache.h"
#include "core/json.h"
#include "core/ledger/view.h"
#include "core/membership3/keys.h"
#include "core/signing.h"
#include "core/vault/records.h"

namespace brimlo::vault {
struct FolderRecord;
class FolderKeys;
}  // namespace brimlo::vault

namespace brimlo::engine {

// The organisation state as the device queries read it.
struct OrgFacts {
  std::string name;
  struct Member {
    std::string user;
    std::string device;
  };
  std::optional<std::vector<Member>> roster;  // absent until the organisation has one
  std::set<std::string> admins;               // device ids
  // A reason when the organisation's policy refuses the device.
  std::function<std::optional<std::string>(const std::string& device)> refuses;

  std::optional<std::string> refusal(const std::string& device) const {
    return refuses ? refuses(device) : std::nullopt;
  }
};

// The engine state the queries read; a null pointer stands for an empty cache,
// no organisation, no vault keys.
struct DeviceFacts {
  vault::LocalVault local;  // this device: id, name, created_utc, member
  bool removed = false;     // this device holds a removal notice
  std::optional<crypto::VerifyingKey> own_key;
  const DeviceCache* cache = nullptr;
  const OrgFacts* org = nullptr;
  const membership3::VaultKeys* vault_keys = nullptr;

  bool belongs(const std::string& id) const;
  bool is_revoked(const std::string& id) const;
  std::optional<crypto::VerifyingKey> device_key(const std::string& id) const;
  // The display name, else the first 8 characters of the id.
  std::string device_name(const std::string& id) const;
  // The format-2 scope a device's batches get under a key id.
  std::optional<ledger::EventScope> event_scope(const std::string& id, std::string_view scope) const;
  // "admin" or "member".
  std::optional<std::string> org_role(const std::string& id) const;
  uint32_t key_epoch() const;

  bool in_devices(const std::string& id) const;
};

// The keys a folder record gives, or the request to ask for them.
Result<vault::FolderKeys> folder_keys(const vault::FolderRecord& record);

// One row of the device list.
struct DeviceInfo {
  std::string device_id;
  std::string name;
  int64_t enrolled_utc = 0;
  bool this_device = false;
  bool revoked = false;
  std::optional<int64_t> revoked_utc;
  std::optional<std::string> revoked_by;
  bool wipe_ordered = false;
  std::optional<json::Value> details;  // as the device published them
  std::optional<std::string> user;
  std::optional<std::string> role;

  json::Value to_json() const;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// This device first, then the enrolled devices in id order that still belong
// (and are not refused) or were removed.
std::vector<DeviceInfo> devices_list(const DeviceFacts& facts);
// A name for every device id heard of, ascending: the view's names, then the
// device cache's non-empty names over them, then this device's own.
std::vector<std::pair<std::string, std::string>> known_device_names(
    const DeviceFacts& facts, const std::map<std::string, std::string>& view_names);

}  // namespace brimlo::engine
