// Where copies of a block lie: one entry per storage that holds a usable copy,
// folded over every pack the block lies in, and the copies of a pack on the
// disks of a pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/ids.h"
#include "core/ledger3/view.h"

namespace brimlo::storages3::copies {

// One copy of a pack on a pool disk.
struct DiskCopy {
  std::string label;
  std::string place;  // the disk's place, else the pool's
  int64_t last_verified_utc = 0;
  bool attached = false;
  friend bool operator==(const DiskCopy&, const DiskCopy&) = default;
};

// One storage's copy of one block.
struct BlockCopy {
  std::string storage;
  ledger3::Hash32 pack{};    // the pack through which the storage was first found to hold the block
  int64_t stored_utc = 0;    // earliest non-zero store time among its copies there
  int64_t verified_utc = 0;  // latest time among the cross-verified ones
  bool verified = false;     // some copy there is cross-verified
  friend bool operator==(const BlockCopy&, const BlockCopy&) = default;
};

// The 32-byte block id of an object name, or "object name {} is not 32 bytes".
Result<ledger3::Hash32> object_bin(const Id& name);

// The storages holding a usable copy of the block, by name ascending: places of
// the block that a mark declares dead count for nothing. Never fails: a table
// that cannot answer gives an empty list.
std::vector<BlockCopy> block_copy_details(const ledger3::LedgerView& view, const ledger3::BlockMapView& table,
                                          const ledger3::Hash32& block);

}  // namespace brimlo::storages3::copies
