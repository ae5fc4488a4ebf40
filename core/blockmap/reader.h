// Bringing a folder's table up to what the ledger says was published: for
// every announced block-map stream, read the records the table lacks from one
// storage, keep those announced with the same base, and apply them.
#pragma once

#include "core/blockmap/table.h"
#include "core/error.h"
#include "core/ledger3/view.h"
#include "core/record/accept.h"
#include "core/record/store.h"

namespace brimlo::blockmap::reader {

// The caller holds the table exclusively for the whole pull. Record parts the
// store refuses are noted in `tally`; records the ledger announced with
// another base are refused in the report, after the apply's own refusals.
Result<ApplyReport> pull(MapTable& table, const record::RecordStore& store, const ledger3::LedgerView& view,
                         record::RecordsRefused& tally);

}  // namespace brimlo::blockmap::reader
