// A folder's local state on this device, `state/<folder id>.json`: the file
// list this device holds, the local index that lets a scan skip unchanged
// files, what was last published, remote states that wait, the safety state
// and the folder's local names. Read at the start of an operation, written
// back whole at its end; it never leaves the device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fsmeta.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/names_local.h"

namespace brimlo::engine {

// The kind of a pending change of one path.
enum class ChangeKind : uint8_t { Added, Modified, Deleted };
// "added", "modified", "deleted".
std::string_view to_text(ChangeKind kind);
Status read_into(const json::Value& v, ChangeKind& out);

// What the last scan saw on disk for one file.
struct LocalIndexEntry {
  uint64_t size = 0;
  int64_t mtime = 0;  // nanoseconds since 1970, 0 before
  std::string content_hash;
  std::optional<fsmeta::FileMeta> meta_seen;

  friend bool operator==(const LocalIndexEntry&, const LocalIndexEntry&) = default;
  json::Value to_json() const;
  static Result<LocalIndexEntry> from_json(const json::Value& v);
};

// Deletions the deletion guard holds for the user's decision.
struct HeldDeletions {
  std::optional<Id> from_device;  // absent for deletions found on this device
  int64_t detected_utc = 0;
  uint64_t of_files = 0;            // live files of the folder when held
  std::vector<std::string> paths;   // ascending, no duplicates
  std::map<std::string, manifest::FileState> remote;  // the other device's states

  friend bool operator==(const HeldDeletions&, const HeldDeletions&) = default;
  json::Value to_json() const;
  static Result<HeldDeletions> from_json(const json::Value& v);
};

struct FolderState {
  std::map<std::string, manifest::FileState> files;
  std::map<std::string, LocalIndexEntry> local_index;
  std::map<Id, uint64_t> last_seen;
  uint64_t published_seq = 0;
  std::string published_hash;
  std::set<std::string> pinned;
  std::set<std::string> thumbs_done;
  uint32_t thumbs_rev = 0;
  std::set<std::string> thumbs_replicated;
  std::map<std::string, int64_t> accessed;
  std::map<std::string, manifest::FileState> pending_remote;
  bool block_cache = false;
  std::set<std::string> unreadable;
  names::LocalNames local_names;
  std::optional<HeldDeletions> held;
  std::map<std::string, manifest::FileState> not_applied;
  std::map<std::string, ChangeKind> local_changes;
  std::map<std::string, manifest::FileState> ignored_remote;
  bool deletions_deferred = false;

  // Whether an entry that is not deleted has at least one chunk.
  bool holds_files() const;
  // The entries of `files` that are not tombstones.
  uint64_t live_files() const;

  json::Value to_json() const;
  static Result<FolderState> from_json(const json::Value& v);
};

// Whether `unreadable` covers `path`: it holds "", the path, or a directory above it.
bool unreadable_covers(const std::set<std::string>& unreadable, std::string_view path);

}  // namespace brimlo::engine
