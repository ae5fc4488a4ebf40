// The engine's ledger upkeep, status, storage check, rebuild and junk clean-up.
#include "core/engine/engine.h"
#include "core/engine/ledger_junk.h"
#include "core/engine/ledger_rebuild.h"
#include "core/engine/ledger_status.h"
#include "core/engine/ledger_upkeep.h"

namespace brimlo {

Status Engine::ledger_upkeep() { return engine::ledger_upkeep(ledger3()); }

Result<bool> Engine::sign_due_acks3() { return engine::sign_due_acks3(ledger3()); }

Result<engine::LedgerStatus> Engine::ledger_status(bool check) { return engine::ledger_status(ledger3(), check); }

Result<engine::LedgerHealth> Engine::ledger_check_storages() { return engine::ledger_check_storages(ledger3()); }

Result<engine::JunkReport> Engine::ledger_clean_junk(bool dry_run) {
  return engine::ledger_clean_junk(ledger3(), dry_run);
}

Result<engine::LedgerRebuildReport> Engine::ledger_rebuild(const engine::RebuildOptions& options) {
  return engine::ledger_rebuild(ledger3(), options);
}

}  // namespace brimlo
