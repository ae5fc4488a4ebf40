// Publishing this device's block-map stream of a folder: after an operation
// wrote packs or decided on marks, the next record is chosen as a base or a
// delta, sealed, written to the metadata storages (the first one with
// create-only writes decides which seq is ours) and handed back with the
// ledger events that announce the packs and the record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blockmap/table.h"
#include "core/error.h"
#include "core/ledger3/events.h"
#include "core/ledger3/view.h"
#include "core/record/writer.h"
#include "core/storage.h"

namespace brimlo::blockmap {

struct WrittenMember {
  Hash32 object{};
  Hash32 chunk{};
  uint32_t offset = 0;
  uint32_t len = 0;
  uint32_t size = 0;
  uint32_t epoch = 0;
  friend bool operator==(const WrittenMember&, const WrittenMember&) = default;
};

// One pack the current operation wrote, with every storage it went to.
struct WrittenPack {
  std::vector<std::string> storages;  // in the order first seen, without repeats
  std::vector<WrittenMember> members; // in the order the upload reported them
  Hash32 pack{};
  uint8_t size_class = 0;
  friend bool operator==(const WrittenPack&, const WrittenPack&) = default;
};

// What sealing a block told about it.
struct ChunkInfo {
  Hash32 chunk{};
  uint32_t size = 0;
  uint32_t epoch = 0;
};
using ChunkLookup = std::function<std::optional<ChunkInfo>(std::string_view object)>;

// Per storage written to, its name and the packs written there.
using StoredPacks = std::pair<std::string, std::vector<NewPack>>;

namespace writer {
// The upload's outcome as written packs, in pack-name order.
Result<std::vector<WrittenPack>> written_packs(std::span<const StoredPacks> stored, const ChunkLookup& lookup);
}  // namespace writer

struct MapPublish {
  BlockMap body;
  Hash32 hash{};  // the record hash
  std::vector<ledger3::Event> events;

  // Applies the published record to this device's own table.
  Result<ApplyReport> apply_to(MapTable& table, const PackOwnership& owns) const;
};

struct MapWriter {
  std::vector<Mark> pending_marks;  // published with the next record
  Id16 folder{};
  Id16 device{};
  uint64_t last_seq = 0;
  uint64_t base_seq = 0;
  Hash32 prev{};
  uint64_t base_size = 0;
  uint64_t deltas = 0;
  uint64_t delta_size = 0;
  uint32_t epoch = 0;
  bool force_base = false;

  // `floor` is the highest seq of the stream found on the first metadata storage.
  static MapWriter from_view(const Id16& folder, const Id16& device, uint32_t epoch, const ledger3::LedgerView& view,
                             uint64_t floor);
  // A base needs the folder's table, a delta does not.
  Result<BlockMap> body(std::span<const WrittenPack> written, uint64_t clock, const MapTable* table,
                        const ledger3::LedgerView& view) const;
  Result<record::SealedRecord> seal(const record::RecordWriter& records, const BlockMap& body) const;
  std::vector<ledger3::Event> events(std::span<const WrittenPack> written, const BlockMap& body,
                                     const record::SealedRecord& sealed) const;
  // The caller holds the table's write lock until the result was applied to it.
  Result<MapPublish> publish(const record::RecordWriter& records, std::span<Storage* const> metadata,
                             std::span<const WrittenPack> written, uint64_t clock, const MapTable* table,
                             const ledger3::LedgerView& view);
};

}  // namespace brimlo::blockmap
