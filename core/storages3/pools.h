// A pool's copies rule and disk checks, put together with the ledger view:
// whether a pack lies in enough places (making the copies it can on attached
// disks), where its copies lie, the ledger events a disk check leads to, and
// which packs the view books on a storage.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/blockmap/record.h"
#include "core/ledger3/view.h"
#include "core/storages3/copies.h"

namespace brimlo {
class PoolStorage;
}

namespace brimlo::storages3::pools {

// Packs booked on one storage, for the disk report.
struct BookSets {
  std::set<std::string> booked;      // pack names (64 lower-case hex digits)
  std::set<std::string> elsewhere;   // those of `booked` another storage also holds
  std::set<std::string> extra_keys;  // pool keys of the extra packs named
  uint64_t extra_bytes = 0;          // class sizes of the packs given
  friend bool operator==(const BookSets&, const BookSets&) = default;
};

// Whether the pack (by name) lies in as many places as the pool's copies
// target asks, after copying it onto attached disks that want it; the label of
// every disk that received a copy is appended to `added` once. Failed reads and
// writes make no copy and are not reported.
bool group_rule_met(PoolStorage& pool, std::string_view pack, std::vector<std::string>& added);

// The pack's copies on the pool's disks, first holder first.
std::vector<copies::DiskCopy> pool_pack_copies(PoolStorage& pool, std::string_view pack);

// After a check of one disk: `PackVerified` for every good pack key the view
// holds on the pool (give good keys only after a check that hashed every
// object), then `lost_events` of the lost keys.
std::vector<ledger3::Event> disk_check_events(PoolStorage& pool, const ledger3::LedgerView& view,
                                              std::span<const std::string> good, std::span<const std::string> lost);
// `PackDropped` for every lost pack key the view holds on the pool and no disk
// of the pool holds any more.
std::vector<ledger3::Event> lost_events(PoolStorage& pool, const ledger3::LedgerView& view,
                                        std::span<const std::string> lost);

BookSets book_sets(const ledger3::LedgerView& view, std::string_view storage, std::span<const blockmap::PackRef> packs,
                   const std::optional<std::set<std::string>>& extra);

}  // namespace brimlo::storages3::pools
