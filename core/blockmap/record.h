// The body of a block-map record: which pack holds each block a device wrote
// into a folder, at which offset, and the marks that garbage collection and
// repair made about blocks. A base restates everything its writer says about
// the folder; a delta adds new placements and marks to the base before it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/record/body.h"
#include "core/record/compact.h"
#include "core/record/kinds.h"

namespace brimlo::blockmap {

using crypto::Hash32;
using record::Id16;

inline constexpr uint64_t kMaxPacks = 65'536;
inline constexpr uint64_t kEntriesPerPart = 4'194'304;
inline constexpr uint64_t kMarksPerPart = 1'048'576;
// A sealed block holds at least one byte more than its 40 bytes of sealing.
inline constexpr uint32_t kMinEntryLen = 41;
inline constexpr uint32_t kMaxEntryLen = 16'777'257;
inline constexpr uint32_t kMaxEntrySize = 16'777'216;

enum class MarkKind : uint8_t { Unreferenced = 1, Revived = 2, Lost = 3 };

struct PackRef {
  Hash32 pack{};
  uint8_t size_class = 0;
  friend bool operator==(const PackRef&, const PackRef&) = default;
};

struct MapEntry {
  Hash32 object{};
  Hash32 chunk{};
  uint32_t pack_index = 0;
  uint32_t offset = 0;
  uint32_t len = 0;
  uint32_t size = 0;
  uint32_t epoch = 0;
  uint8_t flags = 0;  // bit 0: the placement is unusable
  friend bool operator==(const MapEntry&, const MapEntry&) = default;
};

struct Mark {
  Hash32 object{};
  Hash32 pack{};
  uint32_t offset = 0;
  uint8_t kind = 0;  // a MarkKind once checked
  friend bool operator==(const Mark&, const Mark&) = default;
};

struct BlockMap : record::RecordBody {
  Id16 folder{};
  Id16 device{};
  uint64_t seq = 0;
  uint64_t clock = 0;
  uint64_t base = 0;  // equal to `seq` in a base
  Hash32 prev{};      // record hash of the record at seq - 1; zero at seq 1
  std::vector<PackRef> packs;    // ascending by name
  std::vector<MapEntry> entries; // by pack, then offset
  std::vector<Mark> marks;

  bool is_base() const { return base == seq; }

  // Agreement with the envelope, then the limits.
  Status check(const record::RecordHeader& header) const override;
  // The limits alone; they scale with the number of parts (0 counts as 1).
  Status check_limits(uint16_t parts) const;

  void encode(compact::Writer& w) const;
  static Result<BlockMap> decode(compact::Reader& r);

  friend bool operator==(const BlockMap& a, const BlockMap& b) {
    return a.folder == b.folder && a.device == b.device && a.seq == b.seq && a.clock == b.clock &&
           a.base == b.base && a.prev == b.prev && a.packs == b.packs && a.entries == b.entries && a.marks == b.marks;
  }
};

}  // namespace brimlo::blockmap
