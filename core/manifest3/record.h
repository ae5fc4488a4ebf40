// The body of a folder manifest record: a base lists every file of the
// writer's view of a folder, a delta the files changed and the paths removed
// since the record before it. Entries travel with their device ids replaced
// by indexes into one id table (`WireEntry`) and are used resolved
// (`FileEntry`). Nothing of a body is used before it has passed `validate`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/fsmeta.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/record/body.h"
#include "core/record/compact.h"
#include "core/record/kinds.h"
#include "core/record/stream_head.h"

namespace brimlo::manifest3 {

using record::Id16;
using crypto::Hash32;

inline constexpr uint64_t kMaxBodyItems = 4'194'304;  // entries plus removed paths
inline constexpr uint64_t kMaxIds = 65'536;
inline constexpr size_t kMaxPathBytes = 4096;
inline constexpr uint64_t kMaxVectorDevices = 65'536;
inline constexpr uint64_t kMaxChunks = 1'048'576;
inline constexpr uint64_t kMaxChunkBytes = 16'777'216;

// "{} entries, more than {}": a body with more entries and removed paths than allowed.
Error too_many_items(uint64_t n);

struct Chunk3 {
  Hash32 chunk{};
  Hash32 object{};  // name of the stored sealed object holding the chunk
  uint64_t size = 0;
  uint32_t epoch = 0;

  friend bool operator==(const Chunk3&, const Chunk3&) = default;
  // Ids as arrays of 32 integers; all four keys required.
  json::Value to_json() const;
  static Result<Chunk3> from_json(const json::Value& v);
};

struct WireOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::optional<std::string> user;
  std::optional<std::string> group;
  friend bool operator==(const WireOwner&, const WireOwner&) = default;
};

struct WireMeta {
  uint8_t v = 0;
  std::optional<uint32_t> mode;
  std::optional<std::string> symlink;
  std::optional<std::vector<std::pair<std::string, std::string>>> xattrs;  // ascending names
  std::optional<WireOwner> owner;

  friend bool operator==(const WireMeta&, const WireMeta&) = default;
  static WireMeta from(const fsmeta::FileMeta& meta);
};

struct WireEntry {
  std::vector<uint8_t> path;
  std::vector<std::pair<uint32_t, uint64_t>> version;  // (index into ids, counter)
  bool deleted = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::optional<Hash32> content_hash;
  std::vector<Chunk3> chunks;
  uint32_t modified_by = 0;  // index into ids
  uint64_t modified_clock = 0;
  std::optional<WireMeta> meta;
  uint8_t chunking = 0;
  bool held = false;

  friend bool operator==(const WireEntry&, const WireEntry&) = default;
};

// The compact forms of a file's chunks and of one entry, shared by every body that lists them.
void encode_chunks(compact::Writer& w, const std::vector<Chunk3>& chunks);
Result<std::vector<Chunk3>> decode_chunks(compact::Reader& r);
void encode_entry(compact::Writer& w, const WireEntry& e);
Result<WireEntry> decode_entry(compact::Reader& r);
// The fewest bytes an encoded entry takes.
inline constexpr size_t kMinWireEntryBytes = 12;

struct FileEntry {
  std::string path;
  std::map<Id16, uint64_t> version;
  bool deleted = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::optional<Hash32> content_hash;
  std::vector<Chunk3> chunks;
  Id16 modified_by{};
  uint64_t modified_clock = 0;
  std::optional<fsmeta::FileMeta> meta;
  uint8_t chunking = 0;
  bool held = false;  // the writing device holds this content in its copy of the folder

  friend bool operator==(const FileEntry&, const FileEntry&) = default;

  static Result<FileEntry> from_state(const manifest::FileState& state, bool held);
  // `held` is dropped: callers that need it keep it beside the state.
  manifest::FileState to_state() const;
  Status validate() const;
};

// A writer's entries by path.
using Files = std::map<std::string, FileEntry>;

// The fields of a body that say where it stands in its stream.
using BodyHeader = record::StreamHead;

struct Validated {
  std::vector<FileEntry> entries;
  std::vector<std::string> removed;
};

struct ManifestBody : record::RecordBody, record::StreamHead {
  std::vector<Id16> ids;
  std::vector<WireEntry> entries;
  std::vector<std::vector<uint8_t>> removed;

  // Entries in the order given (a base: every entry in path order).
  static ManifestBody make(const BodyHeader& header, std::span<const FileEntry* const> entries,
                           std::span<const std::string> removed);
  static ManifestBody make(const BodyHeader& header, std::span<const FileEntry> entries,
                           std::span<const std::string> removed);

  Result<std::vector<FileEntry>> resolved_entries() const;
  Result<std::vector<std::string>> removed_paths() const;
  Result<Validated> validate() const;

  Status check(const record::RecordHeader& header) const override;
  std::optional<record::ChainLink> chain_link() const override { return record::ChainLink{base, prev}; }

  void encode(compact::Writer& w) const;
  static Result<ManifestBody> decode(compact::Reader& r);

  friend bool operator==(const ManifestBody& a, const ManifestBody& b) {
    return static_cast<const record::StreamHead&>(a) == b && a.ids == b.ids && a.entries == b.entries &&
           a.removed == b.removed;
  }
};

}  // namespace brimlo::manifest3
