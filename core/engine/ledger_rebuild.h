// Restoring this device's ledger from the storages when the local copy
// cannot be trusted: a rescan, own batches the storages hold signed
// differently set aside with their events queued again, every ledger taken
// in again from the storages, and the alarms cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/ledger_recovery.h"
#include "core/error.h"
#include "core/json.h"
#include "core/ledger/shared.h"

namespace brimlo::engine {

class LedgerOps;

struct RebuildOptions {
  uint64_t verify_budget = 1'073'741'824;
  std::optional<bool> verify;
  bool from_storage = false;
  bool confirm_cold_read = false;
  bool automatic = false;  // the background service: may read from storage by itself
};

struct StorageRebuildReport {
  uint64_t folders = 0;
  std::vector<std::string> folders_skipped;
  uint64_t manifests_read = 0;
  uint64_t snapshots_read = 0;
  uint64_t objects_mapped = 0;
  std::vector<std::string> storages_listed;
  std::vector<std::string> storages_skipped_cold;
  uint64_t claims_written = 0;
  uint64_t claims_known = 0;
  uint64_t objects_verified = 0;
  uint64_t bytes_verified = 0;
  uint64_t objects_unverified = 0;
  uint64_t objects_corrupt = 0;
  uint64_t objects_missing = 0;
  uint64_t blocks_on_device = 0;
  uint64_t manifests_announced = 0;
  uint64_t snapshots_announced = 0;
  uint64_t batches = 0;

  json::Value to_json() const;
};

struct LedgerRebuildReport {
  ledger::Rescan local;
  uint64_t own_head_before = 0;
  uint64_t own_head_after = 0;
  bool own_found_on_storages = false;
  uint64_t adopted_batches = 0;
  std::optional<uint64_t> adopted_checkpoint;
  std::vector<uint64_t> discarded_unpublished;
  uint64_t events_requeued = 0;
  uint64_t batches_pulled = 0;
  uint64_t checkpoints_pulled = 0;
  uint64_t manifests_caught_up = 0;
  bool reenrolled = false;
  bool no_ledger_anywhere = false;
  std::optional<StorageRebuildReport> from_storage;
  std::vector<std::string> notes;
  LedgerHealth health;

  json::Value to_json() const;
};

// Refused for an inactive device; two histories of this device on the
// storages fence it through the fork notice.
Result<LedgerRebuildReport> ledger_rebuild(LedgerOps& ops, const RebuildOptions& options);

}  // namespace brimlo::engine
