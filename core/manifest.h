// One file of a folder as one device last saw it (`FileState`), its chunks,
// version vectors and the merge rule that decides what every device ends up
// with, the names of conflict copies, and the hash of a folder's file list.
//
// `FileState` is also the JSON form the engine keeps in its local state files;
// the format-3 manifest entry (core/manifest3/record.h) converts to and from it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fsmeta.h"
#include "core/ids.h"
#include "core/json.h"

namespace brimlo::manifest {

// Per device id (lower-case hex), that device's change counter.
using VersionVector = std::map<Id, uint64_t>;

struct ChunkRef {
  Id chunk;   // 64 hex digits
  Id object;  // the stored sealed object holding the chunk, 64 hex digits
  uint64_t size = 0;
  uint32_t epoch = 0;  // folder key epoch that sealed it

  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
  json::Value to_json() const;
  static Result<ChunkRef> from_json(const json::Value& v);
};

struct FileState {
  std::string path;
  VersionVector version;
  bool deleted = false;
  uint64_t size = 0;
  int64_t mtime = 0;         // nanoseconds since the Unix epoch
  std::string content_hash;  // 64 hex digits, or empty when the state has none
  std::vector<ChunkRef> chunks;
  Id modified_by;
  uint64_t modified_clock = 0;
  std::optional<fsmeta::FileMeta> meta;
  uint8_t chunking = 0;

  friend bool operator==(const FileState&, const FileState&) = default;
  json::Value to_json() const;
  static Result<FileState> from_json(const json::Value& v);
};

// A folder's files by path.
struct Manifest {
  std::map<std::string, FileState> files;

  // 64 hex digits identifying the file list: BLAKE3 of its compact JSON text.
  std::string files_hash() const;
};

enum class VectorOrder : uint8_t { Equal, Newer, Older, Concurrent };

// Newer: `a` dominates; Older: `b` dominates. A missing device counts as 0.
VectorOrder compare(const VersionVector& a, const VersionVector& b);
// `a` raised, device by device, to `b`'s counters.
VersionVector vv_max(const VersionVector& a, const VersionVector& b);

struct MergeOutcome {
  enum class Type : uint8_t { KeepLocal, TakeRemote, Merged };
  Type type = Type::KeepLocal;
  std::optional<FileState> state;     // Merged: the state to apply
  std::optional<FileState> conflict;  // Merged: the losing side, kept as a conflict copy
};

MergeOutcome merge(const std::optional<FileState>& local, const FileState& remote);

// Where a conflict copy of `path` goes; `loser` is the state that lost.
std::string conflict_path(std::string_view path, const FileState& loser);

// The one recency order of lists of states: newest `mtime` first, then path by bytes.
bool more_recent(const FileState& a, const FileState& b);
void sort_by_recency(std::vector<FileState>& states);

}  // namespace brimlo::manifest
