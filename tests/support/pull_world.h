// Devices of one vault whose format-3 ledgers meet on shared memory
// storages, each with a stand-in for what a pull asks of the engine.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/ledger_pull.h"
#include "tests/support/ledger_host.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

using engine::Id16;
using engine::LedgerOps;
using engine::RollbackWarning;
using engine::StorageView;

class FakePull final : public engine::PullHost {
 public:
  std::optional<Error> members_error;
  std::vector<std::string> expected{"one", "two"};
  std::set<std::string> carriers;
  std::map<std::string, std::string> ids;  // recorded identities
  uint64_t clock = 0;
  std::map<Id16, uint64_t> proved;
  std::optional<std::vector<RollbackWarning>> warnings = std::vector<RollbackWarning>{};
  uint64_t judged_since = 0;

  Status refresh_members() override {
    if (members_error) return *members_error;
    return {};
  }
  void refresh_settings() override {}
  std::vector<std::string> expected_storages() const override { return expected; }
  bool is_carrier(const std::string& s) const override { return carriers.contains(s); }
  // 32 hex digits drawn from the storage's name.
  Result<std::string> storage_identity(Storage& s) override;
  std::optional<std::string> recorded_identity(const std::string& s) override {
    auto it = ids.find(s);
    return it == ids.end() ? std::nullopt : std::optional(it->second);
  }
  void record_identity(const std::string& s, const std::string& id) override { ids[s] = id; }
  uint64_t lamport() const override { return clock; }
  Status observe_clock(uint64_t seen) override {
    clock = std::max(clock, seen);
    return {};
  }
  uint64_t now() const override { return 5000; }
  Result<std::vector<RollbackWarning>> judge_rollback(uint64_t since, const std::vector<StorageView>&) override {
    judged_since = since;
    if (!warnings) return Error("no storages");
    return *warnings;
  }
  std::map<Id16, uint64_t> proved_heads() const override { return proved; }
};

// One device of a vault whose ledgers meet on shared storages.
struct Device {
  testing::TestLedgerHost host;
  std::unique_ptr<LedgerOps> ops;
  FakePull pull;

  Device(uint8_t seed, std::vector<std::shared_ptr<Storage>> storages);
  // Registers a device of the vault in this device's membership snapshot.
  void knows(const Device& other, const std::string& name);
  // Commits one pack record per number, stored on "one".
  void commit(std::initializer_list<uint8_t> packs);
  Result<std::vector<Id16>> pull_now() { return engine::pull_ledger3(*ops, pull); }
};

// Two devices, each with its own device directory, whose ledgers meet on two
// shared local-dir storages "one" and "two".
struct Vault {
  TempDir shared;
  std::shared_ptr<Storage> one = local_dir("one");
  std::shared_ptr<Storage> two = local_dir("two");
  Device a{1, {one, two}};
  Device b{2, {one, two}};

  Vault();
  std::shared_ptr<Storage> local_dir(const std::string& name) const;
};

}  // namespace brimlo::testing
