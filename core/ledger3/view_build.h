// Keeping the raw view up to date with the store: start from the cache while
// it fits, else from the base checkpoints, apply the batches the view lacks,
// and save the cache when anything was applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ledger3/store.h"
#include "core/ledger3/view_cache.h"

namespace brimlo::ledger3 {

// Where the cache lives and what seals it.
struct ViewCacheFile {
  std::filesystem::path path;  // `ledger/view.rec` of the device directory
  crypto::SecretKey key;
  std::vector<uint8_t> aad;
  std::string context;  // what can be read now
};

// What decides how each batch is applied.
struct ViewInputs {
  KeyLookup keys;
  ScopeLookup scopes;
  const FolderRoles& roles;
  // Removed devices: their batches above the seq do not count.
  const std::map<Id16, uint64_t>* cutoffs = nullptr;
  // Whether a device's checkpoint base counts; all do when empty.
  std::function<bool(const Id16& device, const ledger::Base& base)> base_counts;
};

// Brings `cache` (loaded from the file when empty) up to the store; gives how
// many batches were applied. Unreadable caches are rebuilt, unusable records
// skipped, and a cache that cannot be saved is only logged. A local batch or
// checkpoint that cannot be read fails the call; the cache is then dropped
// and nothing is saved, so a view missing a batch is never kept.
Result<uint64_t> refresh_view(const LedgerStore& store, std::optional<ViewCache>& cache, const ViewCacheFile& file,
                              const ViewInputs& in);

}  // namespace brimlo::ledger3
