// Pruning a device's manifest stream of a folder: once a newer base record
// lists every file, the parts of the records before it can go. Progress is
// kept per storage, so a later prune lists only from where the last one ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/record/kinds.h"
#include "core/storage.h"

namespace brimlo::ledger3 {
struct LedgerView;
}

namespace brimlo::manifest3 {

// The newest base record of a device's manifest stream of a folder, and the
// ledger batch that announced it.
struct NewestBase {
  uint64_t seq = 0;
  uint64_t batch = 0;
  friend bool operator==(const NewestBase&, const NewestBase&) = default;
};

// Nothing when the view has no such stream or the stream has no base.
std::optional<NewestBase> newest_base(const ledger3::LedgerView& view, const record::Id16& folder,
                                      const record::Id16& device);

struct PruneState {
  // Storage name -> n: the parts of every record below n are gone from that storage.
  std::map<std::string, uint64_t> pruned_below;

  json::Value to_json() const;
  static Result<PruneState> from_json(const json::Value& v);
  friend bool operator==(const PruneState&, const PruneState&) = default;
};

// Deletes from `storage` every part of the stream's records below the newest
// base `newest_base`, once that base's first part is there; gives the number of
// parts deleted. A cold storage is left alone. The storage's entry in
// `pruned_below` is set to the base only after a complete pass: after an error,
// the next run lists those records again and deletes what is left.
Result<uint64_t> prune_stream(Storage& storage, bool cold, const record::Id16& folder, const record::Id16& device,
                              uint64_t newest_base, std::map<std::string, uint64_t>& pruned_below);

}  // namespace brimlo::manifest3
