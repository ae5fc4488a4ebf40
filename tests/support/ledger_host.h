// A stand-in for the engine around the ledger operations: a device directory
// in a temporary folder, a real signing key, vault keys, memory storages and
// switches for every fact the operations ask of the engine.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/ledger3_ops.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

class TestLedgerHost final : public engine::LedgerHost {
 public:
  // `seed` picks the signing key; the device id is the one the key hashes to.
  explicit TestLedgerHost(uint8_t seed = 1);

  TempDir dir;
  std::string vault = "aa000000000000000000000000000000";
  std::string device;
  bool member = false;
  bool is_removed = false;
  bool organisation = false;
  std::set<std::string> outside_roster;  // with an organisation: devices that no longer belong
  std::set<std::string> refused;         // refused by the organisation's policy
  std::map<std::string, std::string> names;
  std::vector<uint32_t> unresolved;
  std::map<uint32_t, std::set<record::Id16>> writers;
  uint64_t clock = 0;
  std::vector<std::shared_ptr<Storage>> storages;
  std::set<std::string> unreachable;  // storage names whose failures count as network failures
  std::vector<std::string> down;      // storages marked down, in order
  std::set<std::string> cold;         // storage names configured cold
  std::set<std::string> carriers;     // local-directory transferrers
  bool files_held = false;
  membership3::VaultKeys keys;
  crypto::SecretKey master{std::array<uint8_t, 32>{7}};
  std::shared_ptr<const crypto::SigningKey> signer;

  record::Id16 id() const;

  const std::filesystem::path& home() const override { return dir.path(); }
  const std::string& vault_hex() const override { return vault; }
  const std::string& device_hex() const override { return device; }
  bool member_device() const override { return member; }
  const crypto::SecretKey& master_key() const override { return master; }
  const crypto::SigningKey& signing_key() const override { return *signer; }
  const membership3::VaultKeys& vault_keys() const override { return keys; }
  bool removed() const override { return is_removed; }
  Status ensure_active() const override;
  bool has_organisation() const override { return organisation; }
  bool belongs(const std::string& d) const override { return !outside_roster.contains(d); }
  bool org_refuses(const std::string& d) const override { return refused.contains(d); }
  std::string device_name(const std::string& d) const override;
  std::vector<uint32_t> unresolved_epochs() const override { return unresolved; }
  std::set<record::Id16> epoch_writers(uint32_t epoch) const override;
  Result<uint64_t> next_clock() override { return ++clock; }
  Result<std::vector<std::shared_ptr<Storage>>> metadata_storages() override { return storages; }
  Result<std::vector<engine::LedgerStorage>> described_storages(bool include_cold) override;
  bool storage_failed(const std::string& storage, const Error& error) override;
  bool folders_hold_files() const override { return files_held; }
};

}  // namespace brimlo::testing
