// The bodies of trash records: each device publishes what it put into a
// folder's trash (deleted files and replaced versions) and what it took out
// again, as a base listing its whole trash or a delta since the record before.
// Entry ids are recomputable from the deletion itself, so every device names
// the same deletion alike and a reader can tell that an entry is its writer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/manifest3/record.h"
#include "core/record/body.h"
#include "core/record/stream_head.h"

namespace brimlo::trash3 {

using crypto::Hash32;
using manifest3::Chunk3;
using record::Id16;

inline constexpr uint64_t kMaxItems = 4'194'304;  // entries, removals, versions and forgotten ids together

// The first 16 bytes of BLAKE3 over the label, folder, path, device and clock.
Id16 entry_id(const Id16& folder, std::string_view path, const Id16& device, uint64_t clock);

// One trashed file or file version.
struct Entry {
  Id16 id{};
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  Hash32 content_hash{};
  std::vector<Chunk3> chunks;
  int64_t deleted_utc = 0;
  Id16 deleted_by{};  // always the writer of the record carrying it
  uint64_t clock = 0;
  std::optional<Id16> author;

  friend bool operator==(const Entry&, const Entry&) = default;
  // An entry of a body of `folder` written by `writer`.
  Status validate(const Id16& folder, const Id16& writer) const;
  // Byte arrays as arrays of numbers; a missing `author` reads as absent.
  json::Value to_json() const;
  static Result<Entry> from_json(const json::Value& v);
};

// The note that an entry left the trash.
struct Removal {
  Id16 id{};
  int64_t utc = 0;
  bool restored = false;  // false: deleted for good
  int64_t deleted_utc = 0;
  uint64_t lamport = 0;

  friend bool operator==(const Removal&, const Removal&) = default;
  json::Value to_json() const;
  static Result<Removal> from_json(const json::Value& v);
};

struct TrashBody : record::RecordBody, record::StreamHead {
  std::vector<Entry> entries;
  std::vector<Removal> removals;
  std::vector<Entry> versions;
  std::vector<Id16> forgotten;  // always empty in a base

  Status validate() const;
  Status check(const record::RecordHeader& header) const override;
  std::optional<record::ChainLink> chain_link() const override { return record::ChainLink{base, prev}; }

  void encode(compact::Writer& w) const;
  static Result<TrashBody> decode(compact::Reader& r);

  friend bool operator==(const TrashBody& a, const TrashBody& b) {
    return static_cast<const record::StreamHead&>(a) == b && a.entries == b.entries && a.removals == b.removals &&
           a.versions == b.versions && a.forgotten == b.forgotten;
  }
};

}  // namespace brimlo::trash3
