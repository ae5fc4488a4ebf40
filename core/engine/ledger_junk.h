// Clearing objects this device never signed out of its own ledger name on
// the hot storages (a dry run only lists them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace brimlo::engine {

class LedgerOps;

struct JunkReport {
  bool dry_run = false;
  uint64_t genuine = 0;
  std::vector<std::string> junk;  // "<storage>: <key>", in the order met
  uint64_t deleted = 0;

  json::Value to_json() const;
  std::string describe() const;
};

// Judges every object under this device's ledger name afresh. The junk table
// of the health record is replaced by what this run found (emptied after a
// deletion) and the health file saved; an error leaves the file as it was.
Result<JunkReport> ledger_clean_junk(LedgerOps& ops, bool dry_run);

}  // namespace brimlo::engine
