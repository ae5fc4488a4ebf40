// What the storages say about every block's copies, gathered once per report:
// each storage's place, the cold ones, the transferrers, the storages that
// could not be opened and the opened pools, and then, block by block, the
// copies with their place and verification.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/policy_eval.h"
#include "core/storage_spec.h"
#include "core/storages3/copies.h"

namespace brimlo {
class PoolStorage;
}

namespace brimlo::engine {

struct PlaceOf {
  std::string place;
  bool cold = false;
  friend bool operator==(const PlaceOf&, const PlaceOf&) = default;
};

struct PolicyCtx {
  std::vector<std::string> unopened;            // configuration order
  std::map<std::string, PlaceOf> places;        // every storage but the transferrers
  std::set<std::string> carriers;               // transferrers: never a copy
  policy::Unreadable not_readable_now;          // place to labels; grows with every block examined
  std::map<std::string, std::shared_ptr<PoolStorage>> pools;
};

// Whether a storage opens, and the opened pool of a pool storage (null when it does not open).
using OpensFn = std::function<bool(const StorageSpec&)>;
using OpenPoolFn = std::function<std::shared_ptr<PoolStorage>(const StorageSpec&)>;
PolicyCtx policy_ctx_from(const std::vector<StorageSpec>& storages, const OpensFn& opens,
                          const OpenPoolFn& open_pool);

// The disks of a pool holding a pack (by name), or none when the storage is not an opened pool.
using PoolCopiesFn =
    std::function<std::optional<std::vector<storages3::copies::DiskCopy>>(std::string_view storage,
                                                                          std::string_view pack)>;
// Turns one block's storage copies into its facts, expanding pool copies disk
// by disk and noting in `ctx` the copies that cannot be read now.
policy::ChunkFacts facts_from_copies(PolicyCtx& ctx, const std::vector<storages3::copies::BlockCopy>& copies,
                                     const PoolCopiesFn& pool_copies);
// The pool disks of the context's opened pools.
PoolCopiesFn pool_copies_of(const PolicyCtx& ctx);

}  // namespace brimlo::engine
