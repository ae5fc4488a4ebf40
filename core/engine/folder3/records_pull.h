// Bringing a folder's records up to date from the metadata storages: for each
// storage, the block-map records the folder's table lacks, then the other
// devices' manifest records the cached views lack. Record checks belong to the
// acceptor; what the engine knows (its storages, their health, who still
// belongs to the folder) comes in as plain values so tests drive it directly.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/blockmap/shared_table.h"
#include "core/error.h"
#include "core/ledger3/view.h"
#include "core/manifest3/reader.h"
#include "core/record/accept.h"
#include "core/storage.h"

namespace brimlo::engine::folder3 {

struct NamedStorage {
  std::string name;
  Storage* storage = nullptr;
};

struct RecordsPulled {
  manifest3::FolderManifests manifests;
  // Per device, the paths whose entries the applied records added, changed or removed.
  std::map<record::Id16, std::set<std::string>> changed;
};

struct PullInputs {
  blockmap::SharedTable& table;
  const ledger3::LedgerView& view;
  const record::Acceptor& acceptor;
  record::Id16 own{};
  std::span<const NamedStorage> storages;
  // Offers a storage's failure to the health tracker: true when it was a
  // network error and the storage is now down for the run.
  std::function<bool(std::string_view storage, const Error&)> failed;
  // Whether a device other than this one still has a say in the folder.
  std::function<bool(const record::Id16&)> belongs;
};

// Refusals are noted in `tally` and logged; they never fail the pull.
Result<RecordsPulled> pull_records(manifest3::FolderManifests cached, const PullInputs& in,
                                   record::RecordsRefused& tally);

}  // namespace brimlo::engine::folder3
