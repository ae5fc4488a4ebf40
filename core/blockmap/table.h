// A folder's local block-map table: one file holding, in sorted fixed-width
// rows, everything the folder's block-map records of every writer say about
// where blocks lie and how pack members are marked. It is a cache that can
// always be rebuilt from the records: a file that fails its checks is set
// aside (left for the next update to replace) and the table starts empty.
//
// File layout, little-endian, nothing between the parts:
//   writer rows (72 bytes each), pack rows (36, ascending by name),
//   place rows (88, sorted by `cmp_row`), the chunk index (4 per place row),
//   mark rows (88, sorted by `cmp_mark`), then a 96-byte footer "BBMT" with
//   the counts, the folder and the BLAKE3 hash of everything before the hash.
// Writer and pack rows live in memory; the rest is read with positioned reads.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/blockmap/record.h"
#include "core/env/files.h"
#include "core/error.h"
#include "core/ledger3/view.h"
#include "core/packs.h"

namespace brimlo::blockmap {

inline constexpr uint64_t kWriterRowBytes = 72;
inline constexpr uint64_t kPackRowBytes = 36;
inline constexpr uint64_t kRowBytes = 88;  // place rows and mark rows
inline constexpr uint64_t kChunkIndexBytes = 4;
inline constexpr uint64_t kFooterBytes = 96;
inline constexpr uint64_t kChunkKeyBytes = 40;  // chunk, epoch, row number: the chunk index's sort records
inline constexpr uint64_t kMaxWriters = 65'535;
inline constexpr uint64_t kMaxRows = 4'294'967'295;  // row numbers are 32-bit
inline constexpr uint64_t kDefaultSortBudget = 1'048'576;
inline constexpr uint16_t kTableVersion = 1;

using Row = std::array<uint8_t, kRowBytes>;
using ChunkKey = std::array<uint8_t, kChunkKeyBytes>;

// ---- Little-endian fields of stored rows ----------------------------------

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Place row: object 0..32, chunk 32..64, pack_index @64, offset @68, len @72,
// size @76, epoch @80, writer u16 @84, flags @86, zero @87.
namespace place {
inline constexpr size_t kChunk = 32, kPackIndex = 64, kOffset = 68, kLen = 72, kSize = 76, kEpoch = 80,
                        kWriter = 84, kFlags = 86;
Row make(const MapEntry& e, uint32_t pack_index, uint16_t writer);
}  // namespace place
// Mark row: pack 0..32, offset @32, object 36..68, kind @68, zero @69,
// writer u16 @70, clock u64 @72, seq u64 @80.
namespace markrow {
inline constexpr size_t kOffset = 32, kObject = 36, kKind = 68, kWriter = 70, kClock = 72, kSeq = 80;
Row make(const Mark& m, uint16_t writer, uint64_t clock, uint64_t seq);
}  // namespace markrow

// The orders of the sorted sections; each ends by comparing whole records, so
// it is total. Negative, zero or positive as a is before, equal to or after b.
int cmp_row(const uint8_t* a, const uint8_t* b);
int cmp_mark(const uint8_t* a, const uint8_t* b);
int cmp_chunk_key(const uint8_t* a, const uint8_t* b);

// ---- The table --------------------------------------------------------------

struct WriterRow {
  Id16 device{};
  uint64_t base = 0;  // seq of the base record the writer's rows stem from; 0 when none
  uint64_t seq = 0;   // last record applied
  Hash32 hash{};      // its record hash
  friend bool operator==(const WriterRow&, const WriterRow&) = default;
};

// A place row with its indexes resolved.
struct MapRow {
  Hash32 object{};
  Hash32 chunk{};
  Id16 device{};
  Hash32 pack{};
  uint32_t offset = 0;
  uint32_t len = 0;
  uint32_t size = 0;
  uint32_t epoch = 0;
  uint8_t size_class = 0;
  uint8_t flags = 0;
  friend bool operator==(const MapRow&, const MapRow&) = default;
};

struct MarkRow {
  Hash32 pack{};
  Hash32 object{};
  Id16 device{};
  uint64_t clock = 0;
  uint64_t seq = 0;
  uint32_t offset = 0;
  MarkKind kind = MarkKind::Unreferenced;
  friend bool operator==(const MarkRow&, const MarkRow&) = default;
};

using ledger3::Place;

struct MarkState {
  bool lost = false;
  uint8_t newest = 0;  // kind of the newest Unreferenced or Revived mark; 0 when none
  // The member is marked: lost, or last said unreferenced.
  bool marked() const { return lost || newest == static_cast<uint8_t>(MarkKind::Unreferenced); }
  friend bool operator==(const MarkState&, const MarkState&) = default;
};

// The records of one writing device to apply, with their record hashes.
struct MapUpdate {
  std::vector<std::pair<BlockMap, Hash32>> records;
  Id16 device{};
};

struct RefusedRecord {
  Id16 device{};
  uint64_t seq = 0;
  std::string message;
  friend bool operator==(const RefusedRecord&, const RefusedRecord&) = default;
};

struct ApplyReport {
  std::vector<RefusedRecord> refused;
  uint64_t applied = 0;
  uint64_t rows = 0;
  uint64_t marks = 0;
  uint64_t marks_dropped = 0;
};

// Whether a mark about a pack the table does not hold may be kept.
using PackOwnership = std::function<bool(const Hash32& pack)>;

// `dir`/maps/<folder as 32 hex digits>.tbl
std::filesystem::path table_path(const std::filesystem::path& dir, const Id16& folder);

// Fills `buf` from `offset` with positioned reads.
Status read_at(int fd, std::span<uint8_t> buf, uint64_t offset);

class MapTable;

// The place rows in file order; each step reads one row.
class RowScan {
 public:
  explicit RowScan(const MapTable& table) : table_(table) {}
  // None after the last row.
  std::optional<Result<MapRow>> next();

 private:
  const MapTable& table_;
  uint64_t at_ = 0;
};

class MapTable {
 public:
  std::filesystem::path path;
  std::vector<WriterRow> writers;
  std::vector<PackRef> packs;
  Id16 folder{};
  uint64_t rows = 0;
  uint64_t marks = 0;
  // Records of each sort kept in memory during an update before a run file is written.
  uint64_t sort_budget = kDefaultSortBudget;
  env::UniqueFd file;  // read-only; invalid when there is no usable file

  // An empty table when the file is missing or unusable (the latter logged);
  // an error only when an existing file cannot be opened.
  static Result<MapTable> open(const std::filesystem::path& path, const Id16& folder);

  // Takes in records after their chain checks and, when any was accepted,
  // replaces the file with a rewritten one. Refusals are reported, not failed.
  Result<ApplyReport> apply(std::span<const MapUpdate> updates, const PackOwnership& owns);

  // ---- Lookups ----
  Result<MapRow> decode_row(const uint8_t* row) const;
  Result<MarkRow> decode_mark(const uint8_t* row) const;
  RowScan scan() const { return RowScan(*this); }
  Result<std::vector<MapRow>> rows_of(const Hash32& object) const;
  Result<std::vector<MapRow>> rows_by(const Id16& device) const;
  // Ordered by (clock, device), then kind.
  Result<std::vector<MarkRow>> marks_at(const Hash32& pack, uint32_t offset) const;
  Result<std::vector<MarkRow>> marks_by(const Id16& device) const;
  Result<MarkState> mark_state(const Hash32& pack, uint32_t offset) const;
  // The block's distinct places, unmarked first.
  Result<std::vector<Place>> places_of(const Hash32& object) const;

  // What the ledger view asks: errors are logged and answered with nothing / false.
  std::vector<Place> view_places_of(const Hash32& object) const;
  bool view_is_marked(const Place& place) const;
  // What the pack context asks, by object name as 64 hex digits of either case.
  std::vector<packs::PackLoc> source_places(std::string_view object) const;
  bool source_is_live(std::string_view object, const packs::PackLoc& loc) const;

  // Row and mark `i` as stored ("empty table" without a file).
  Status read_row(uint64_t i, Row& out) const;
  Status read_mark(uint64_t i, Row& out) const;
  uint64_t row_section() const { return kWriterRowBytes * writers.size() + kPackRowBytes * packs.size(); }
  uint64_t mark_section() const { return row_section() + (kRowBytes + kChunkIndexBytes) * rows; }

 private:
  std::optional<uint16_t> writer_index(const Id16& device) const;
  void log_error(const Error& e) const;
};

// The table as the ledger view reaches it; errors are logged and answered with nothing.
class TableView final : public ledger3::BlockMapView {
 public:
  explicit TableView(const MapTable& table) : table_(table) {}
  std::vector<Place> places_of(const Hash32& block) const override { return table_.view_places_of(block); }
  bool is_marked(const Place& place) const override { return table_.view_is_marked(place); }

 private:
  const MapTable& table_;
};

}  // namespace brimlo::blockmap
