// Between the trash cache and the trash records: entries converted both ways,
// this device's writer state (`Writer3`) and how far each other device's
// stream was applied (`Applied3`), both kept in the cache.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/trash_entry.h"
#include "core/trash3/record.h"
#include "core/trash3/writer.h"

namespace brimlo::engine::trash3_io {

// Fails on a chunk or object name that is not 64 hex digits and on a device
// id that is not 16 bytes of hex; `id` and `content_hash` are read leniently.
Result<trash3::Entry> entry_to(const TrashEntry& entry);
TrashEntry entry_from3(const trash3::Entry& entry);

// Hex of exactly 2 × N digits into N bytes up to the first bad pair; any
// other length gives zeros.
template <size_t N>
std::array<uint8_t, N> lenient_bytes(std::string_view text);

struct Writer3 {
  uint64_t seq = 0;
  uint64_t base_seq = 0;
  uint64_t base_bytes = 0;
  uint64_t delta_bytes = 0;
  std::string hash;  // 64 lower-case hex digits
  bool force_base = false;
  std::vector<trash3::Entry> entries;
  std::vector<trash3::Removal> removals;
  std::vector<trash3::Entry> versions;

  friend bool operator==(const Writer3&, const Writer3&) = default;
  static Writer3 of(const trash3::TrashWriter& writer);
  // The live writer of the stream (folder, device) this state continues.
  trash3::TrashWriter writer(const trash3::Id16& folder, const trash3::Id16& device) const;
  json::Value to_json() const;
  static Result<Writer3> from_json(const json::Value& v);
};

struct Applied3 {
  uint64_t seq = 0;
  uint64_t base = 0;
  std::string hash;
  uint64_t lamport = 0;
  int64_t created_utc = 0;
  std::vector<trash3::Removal> removals;

  friend bool operator==(const Applied3&, const Applied3&) = default;
  json::Value to_json() const;
  static Result<Applied3> from_json(const json::Value& v);
};

}  // namespace brimlo::engine::trash3_io
