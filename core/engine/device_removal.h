// Removing devices from the vault: each removed device's ledger is cut off at
// the head this device holds, a membership session writes the revocation and
// a new vault key epoch that only the remaining devices receive (and new key
// epochs for the folders the removed devices could read), and every storage is
// marked for a credential change, since a removed device still holds its
// credentials. What the removal needs of the engine comes through
// `RemovalHost`, so that tests drive it without one.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/record/kinds.h"

namespace brimlo::engine {

using record::Id16;

struct RevokeReport {
  std::string device_id;  // the first removed device (lowest id)
  std::string name;
  std::vector<std::string> devices;  // names of all removed devices, by id
  uint32_t key_epoch = 0;
  uint64_t cutoff_seq = 0;
  bool wipe = false;
  std::vector<std::string> keys_sent_to;
  std::vector<std::string> keys_pending_for;
  std::vector<std::string> folders_rekeyed;
  std::vector<std::string> folders_not_rekeyed;

  json::Value to_json() const;
  // Every key is required but `devices`; unknown keys are ignored.
  static Result<RevokeReport> from_json(const json::Value& v);
  friend bool operator==(const RevokeReport&, const RevokeReport&) = default;
};

// What the membership session's removal did.
struct RemovalOutcome {
  uint32_t epoch = 0;
  std::vector<Id16> keys_sent_to;  // this device included
  std::vector<Id16> rekeyed;       // folders
  std::vector<Id16> not_rekeyed;
};

// A device that a user can name.
struct Candidate {
  std::string id;  // 32 hex digits
  std::string name;
};

class RemovalHost {
 public:
  virtual ~RemovalHost() = default;
  virtual std::string own_id() const = 0;
  virtual bool member_device() const = 0;
  virtual Status ensure_active() const = 0;
  // Reads the ledgers and the membership from the storages.
  virtual Status pull() = 0;
  // The organisation's name when this device is in one and is not an administrator.
  virtual std::optional<std::string> org_not_admin() const = 0;
  // The devices of `devices.json`, then this device.
  virtual std::vector<Candidate> candidates() const = 0;
  virtual bool was_removed(const std::string& id) const = 0;
  virtual bool belongs(const std::string& id) const = 0;
  virtual std::string device_name(const std::string& id) const = 0;
  virtual std::string folder_name(const Id16& folder) const = 0;
  // The head seq this device's ledger store holds of the device; 0 for none.
  virtual uint64_t ledger_head(const Id16& device) const = 0;
  // Whether a metadata storage, or one left out of membership writes, exists.
  virtual bool has_storage_to_publish() const = 0;
  // Runs the membership session that removes the devices at their cut-offs,
  // adopts what it wrote and acts on it.
  virtual Result<RemovalOutcome> remove_in_session(const std::vector<std::pair<Id16, uint64_t>>& cutoffs,
                                                   bool wipe) = 0;
  // Drops the merged view and publishes this device's peer record again.
  virtual void after_removal() = 0;
  // The configured storages and those already marked for new credentials.
  virtual std::vector<std::string> storages() const = 0;
  virtual std::set<std::string>& credential_rotation() = 0;
  virtual Status save_config() = 0;
  // Records a removal in the organisation; nothing outside one.
  virtual Status record_in_org(const std::string& id, bool wipe, uint32_t key_epoch) = 0;
};

// The one device a user's text names: exact name, exact id, or an id prefix
// of at least 8 characters; refusals name the trimmed text.
Result<std::string> resolve_revoke_target(RemovalHost& host, std::string_view target);

Result<RevokeReport> revoke_many_as(RemovalHost& host, const std::vector<std::string>& ids, bool wipe);
Result<RevokeReport> revoke_device(RemovalHost& host, std::string_view target, bool wipe);

}  // namespace brimlo::engine
