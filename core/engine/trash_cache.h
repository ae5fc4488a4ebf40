// A folder's trash as this device keeps it, `state/trash/<folder id>.json`:
// its own trashed files and replaced versions, its removals, what it read of
// the other devices' trash and the state of its own trash record writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/trash3_io.h"
#include "core/engine/trash_entry.h"

namespace brimlo {

struct RemoteTrash {
  int64_t written_utc = 0;
  std::vector<TrashEntry> entries;
  std::map<std::string, TrashRemoval> removed;
  std::vector<TrashEntry> versions;

  friend bool operator==(const RemoteTrash&, const RemoteTrash&) = default;
  json::Value to_json() const;
  static Result<RemoteTrash> from_json(const json::Value& v);
};

struct TrashCache {
  std::vector<TrashEntry> own;
  std::map<std::string, TrashRemoval> own_removed;
  int64_t published_utc = 0;
  std::string published_hash;
  int64_t read_utc = 0;
  std::map<std::string, RemoteTrash> remote;
  std::set<std::string> queued;
  std::vector<TrashEntry> own_versions;
  std::map<std::string, int64_t> versions_gone;
  std::optional<engine::trash3_io::Writer3> writer3;
  std::map<std::string, engine::trash3_io::Applied3> remote3;

  friend bool operator==(const TrashCache&, const TrashCache&) = default;
  // Every field but an absent `writer3`.
  json::Value to_json() const;
  static Result<TrashCache> from_json(const json::Value& v);
};

namespace engine::trash {

// The entry id of one deletion of a path; empty when an id does not parse.
std::string entry_id(std::string_view folder, std::string_view path, std::string_view device, uint64_t clock);
// The entry of a file's previous state, deleted or replaced by `device` at
// `now` (UTC seconds) in the change with clock value `clock`.
TrashEntry entry_of(manifest::FileState previous, std::string_view folder, std::string_view device, uint64_t clock,
                    int64_t now);
// Whether an entry carried by `device`'s records is that device's own, well formed.
bool entry_valid(const TrashEntry& entry, std::string_view folder, std::string_view device);
// "docs/report (restored 2).pdf" for n = 2.
std::string restored_name(std::string_view path, uint32_t n);

}  // namespace engine::trash
}  // namespace brimlo
