// The texts of `ledger` (batches held here, status, junk, rebuild) and of
// `dupes`, and the reading of a rebuild report the service sent back.
#pragma once

#include <string>
#include <vector>

#include "core/engine/dupes.h"
#include "core/engine/ledger_junk.h"
#include "core/engine/ledger_rebuild.h"
#include "core/engine/ledger_status.h"
#include "core/error.h"
#include "core/json.h"

namespace brimlo::cli::ledger_print {

std::string entries_text(const std::vector<engine::LedgerEntry>& entries);
std::string dupes_text(const std::vector<engine::DupeGroup>& groups);
std::string junk_text(const engine::JunkReport& r);
std::string describe_ledger_status(const engine::LedgerStatus& s);
std::string describe_rebuild(const engine::LedgerRebuildReport& r);

// The report as the service writes it (`LedgerRebuildReport::to_json`).
Result<engine::LedgerRebuildReport> rebuild_from_json(const json::Value& v);

}  // namespace brimlo::cli::ledger_print
