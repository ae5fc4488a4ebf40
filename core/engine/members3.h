// The engine's snapshot of vault membership: a plain copy of what the last
// membership session read, kept until the next session replaces it. Folder
// roles, the ledger's scopes and the merged view read it instead of opening a
// session of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/membership3/devices.h"
#include "core/membership3/epochs.h"
#include "core/membership3/folders.h"
#include "core/membership3/grants.h"
#include "core/membership3/members.h"
#include "core/membership3/strongrooms.h"
#include "core/record/accept.h"

namespace brimlo::membership3 {
class Membership;
}

namespace brimlo::engine {

using record::Id16;

struct Members3 {
  membership3::DeviceRegistry devices;
  membership3::FolderRegistry folders;
  membership3::GrantedKeys granted;
  membership3::MemberRegistry members;
  std::set<Id16> revoked;
  std::map<Id16, membership3::RevocationRecord> revocations;
  record::RecordsRefused refused;
  std::optional<membership3::RevocationRecord> own_revocation;
  std::map<uint32_t, std::set<Id16>> epoch_writers;
  std::map<Id16, membership3::StrongroomRecord> strongrooms;
  // The ledger seq at which each removed device was cut off.
  std::map<Id16, uint64_t> cutoffs;
  // Never filled: a member device's readers take their other branch.
  std::optional<std::pair<bool, Id16>> share_folder;

  // Takes the tables of a session that is done, and works out the cut-offs.
  static Members3 of(membership3::Membership&& session);
  // Works out the cut-offs from the tables: a removal from the vault
  // overrides a removal from a folder, and among folder removals of a member
  // device (counted only once it is in no other folder) the last met in
  // folder, epoch and list order wins.
  void settle_cutoffs();

  // The device's role in the folder at the folder's current key epoch.
  std::optional<membership3::Role> role(const Id16& device, const Id16& folder) const;
  // Whether the folder is shared: known, with at least one member device's keys.
  bool is_shared(const Id16& folder) const;
};

// 32 hex digits as 16 bytes; "id {} is not 16 bytes of hex" otherwise.
Result<Id16> bin(std::string_view hex);

}  // namespace brimlo::engine
