// Every other device's trash of one folder, as this device read it: a
// `DeviceTrash` per writing device, brought up to date from a storage by
// reading each device's trash stream from where it stands. Unlike the manifest
// reader, a stream stops at its first record that cannot be applied: what
// follows it in the same read would rest on a gap.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/error.h"
#include "core/manifest3/reader.h"
#include "core/record/ledger_streams.h"
#include "core/record/store.h"
#include "core/trash3/state.h"

namespace brimlo::trash3 {

using manifest3::PullReport;
using manifest3::Want;

struct FolderTrash {
  Id16 folder{};
  std::map<Id16, DeviceTrash> devices;  // a device is held once one of its records was applied
  std::set<Id16> forked;                // never read again

  void insert(DeviceTrash device);
  std::vector<Want> wanted(const record::LedgerStreams& ledger, const Id16& own) const;
  // Reads and applies every wanted stream; a storage error ends it, leaving
  // what was applied so far. `changed` of the report stays empty.
  Result<PullReport> pull(const record::RecordStore& store, const record::LedgerStreams& ledger, const Id16& own,
                          record::RecordsRefused& tally);
};

}  // namespace brimlo::trash3
