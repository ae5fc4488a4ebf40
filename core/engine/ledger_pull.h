// Pulling every device's format-3 ledger from the metadata storages into the
// local store, and what a pull leaves behind: the storage views it saw, the
// devices whose ledgers lag, the counters of `ledger/health.json` and a note
// of what could not be read. What the pull needs of the engine beyond the
// ledger host comes through `PullHost`, so that tests drive it without one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/ledger3_ops.h"
#include "core/error.h"

namespace brimlo {
class Storage;
}

namespace brimlo::engine {

// One storage as one pull saw it: how far each device's ledger reaches there.
struct StorageView {
  std::string storage;
  Id16 id{};
  std::map<Id16, uint64_t> held;
  bool complete = true;  // false when the pass stopped on a network failure

  friend bool operator==(const StorageView&, const StorageView&) = default;
};

// A storage that keeps showing less of a ledger than it should.
struct RollbackWarning {
  std::string prover;
  std::string message;
  Id16 storage{};  // the storage's identity
  Id16 device{};
  uint64_t shown = 0;
  uint64_t proved = 0;  // the seq expected
  bool notify = false;  // first warning for this storage and device in a day
};

// Who signs ledgers here: registered devices, then member devices, then
// replicas; the first key met for an id is kept.
std::map<Id16, crypto::VerifyingKey> signer_table(const Core3& core);

class PullHost {
 public:
  virtual ~PullHost() = default;
  // Reads the membership again into the ledger core's snapshot.
  virtual Status refresh_members() = 0;
  // Replicas, storage aliases and folder rules; each logs its own failures.
  virtual void refresh_settings() = 0;
  // Configured storages that should be read: neither cold, nor pools, nor drained.
  virtual std::vector<std::string> expected_storages() const = 0;
  // A removable storage that carries data between others; it gets no view.
  virtual bool is_carrier(const std::string& storage) const = 0;
  // The storage's own identity, 32 hex digits.
  virtual Result<std::string> storage_identity(Storage& storage) = 0;
  // The identity last read from a storage, kept while it is out of reach.
  virtual std::optional<std::string> recorded_identity(const std::string& storage) = 0;
  virtual void record_identity(const std::string& storage, const std::string& id) = 0;
  // The logical clock, and moving it up to a value seen elsewhere.
  virtual uint64_t lamport() const = 0;
  virtual Status observe_clock(uint64_t seen) = 0;
  // Wall clock in whole Unix seconds; 0 before 1970.
  virtual uint64_t now() const = 0;
  // The heads catch-up from peers; its failure never stops a pull.
  virtual Status catch_up() { return {}; }
  // The rollback judgement over this pull's storage views.
  virtual Result<std::vector<RollbackWarning>> judge_rollback(uint64_t since, const std::vector<StorageView>& views) {
    (void)since;
    (void)views;
    return std::vector<RollbackWarning>{};
  }
  // The heads peers proved, by device.
  virtual std::map<Id16, uint64_t> proved_heads() const { return {}; }
};

// The tallies of one pull's storage passes.
struct PullPasses {
  std::vector<StorageView> views;
  std::set<Id16> forked;
  uint64_t malformed = 0;
  uint64_t refused = 0;
  std::set<std::string> unread;  // expected storages no pass completed
};

// One full pull; the devices whose ledgers were found forked, ascending.
Result<std::vector<Id16>> pull_ledger3(LedgerOps& ops, PullHost& pull);

// What a pull records after its storage passes: the clock, the rollback
// lists, the devices behind, the counters of the health file and the note.
struct PullFacts {
  uint64_t started = 0;  // Unix seconds before the catch-up
  bool members_unread = false;
  bool none_expected = false;
  const PullPasses& passes;
};
// The highest batch clock taken in: the clock plus 2^40, saturating.
uint64_t batch_clock_limit(uint64_t lamport);
// Moves the clock up to a clock seen in the merged view, unless it is more
// than 2^40 ahead.
Status observe_view_clock(PullHost& pull, uint64_t seen);
Status record_pull(LedgerOps& ops, PullHost& pull, const PullFacts& facts);

}  // namespace brimlo::engine
