// A vault on local-directory storages in a temporary directory for membership
// session tests: the vault builder's devices and keys, and writers of the
// records a session reads (device records, vault epochs, revocations,
// folders, folder epochs and grants) as any device of the vault would write them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/membership3/session.h"
#include "core/storage.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_builder.h"

namespace brimlo::testing {

// The session, with a test failure when it did not open.
membership3::Membership opened(Result<membership3::Membership> m);
// A pending-key hook that keeps the journal in `journal`.
membership3::PendingHook journal_in(std::vector<membership3::PendingKey>& journal);

class SessionWorld {
 public:
  // `devices` devices, vault keys of epochs 0 to `newest`, `count` storages.
  explicit SessionWorld(size_t devices = 3, uint32_t newest = 2, size_t count = 1);

  VaultBuilder v;
  std::vector<Storage*> storages() const;
  Storage& storage(size_t i = 0) const { return *owned_.at(i); }
  const record::Id16& id(size_t d) const { return v.devices.at(d).id; }

  // The vault keys of epochs `from` to `to`.
  static membership3::VaultKeys keys(uint32_t from, uint32_t to);
  Result<membership3::Membership> open(size_t d, membership3::VaultKeys keys,
                                       std::map<uint32_t, record::Id16> kept = {},
                                       std::optional<std::set<record::Id16>> admins = {}) const;

  // Every device's record, or only `only`, sealed under the registry key of `epoch`.
  void put_devices(uint32_t epoch, std::optional<size_t> only = {}) const;
  // Vault epoch `record.epoch` as written by device `by`.
  void put_epoch(size_t by, const membership3::VaultEpochRecord& record, Storage* on = nullptr) const;
  void put_revocation(size_t by, const membership3::RevocationRecord& record, Storage* on = nullptr) const;
  // Vault epoch `epoch`, started by `by`, removes `device`, and `by` revokes it at `cutoff`.
  void revoke(size_t device, size_t by, uint32_t epoch, uint64_t cutoff) const;
  // Folder number `index` created by `creator` with the other members given; its id.
  record::Id16 put_folder(size_t creator, const std::vector<std::pair<size_t, membership3::Role>>& others,
                          uint32_t index = 0) const;
  // Folder epoch `n` of the folder written by `by`, sealed with the folder key of `n`.
  void put_folder_epoch(size_t by, const record::Id16& folder, uint32_t n,
                        const std::vector<membership3::Participant>& participants, Storage* on = nullptr) const;
  void put_grant(size_t from, const membership3::GrantRecord& grant, Storage* on = nullptr) const;

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<Storage>> owned_;
};

}  // namespace brimlo::testing
