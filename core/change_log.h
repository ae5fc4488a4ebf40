// A folder's change log on this device: what happened to each file (created,
// modified, deleted, restored, renamed), by which device, at which clock and
// when. Versions are offered again and again as manifests are re-read; the
// index remembers, per path, the versions already written, so each is logged
// once and classified against the ones before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/changes.h"
#include "core/error.h"
#include "core/json.h"

namespace brimlo::manifest {
struct FileState;
}

namespace brimlo::changes {

enum class Action : uint8_t { Created, Modified, Deleted, Restored, Renamed };

std::string_view action_name(Action a);

// One line of the log.
struct ChangeEvent {
  std::string path;
  Action action = Action::Created;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string device;
  uint64_t clock = 0;
  int64_t time_utc = 0;
  uint64_t size = 0;
  std::string hash;  // the first 16 characters of the content hash, or ""
  std::string source;
  bool verified = false;
  bool backfilled = false;

  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
  json::Value to_json() const;
  static Result<ChangeEvent> from_json(const json::Value& v);
};

// A version of a path that the log has already written.
struct Seen {
  std::string device;
  uint64_t clock = 0;
  bool deleted = false;
  std::string hash;  // the full content hash

  friend bool operator==(const Seen&, const Seen&) = default;
  json::Value to_json() const;
  static Result<Seen> from_json(const json::Value& v);
};

struct Index {
  std::map<std::string, std::vector<Seen>> seen;
  bool backfilled = false;
  uint64_t lines = 0;  // raised by appends, set by compaction; never counted

  json::Value to_json() const;
  static Result<Index> from_json(const json::Value& v);
};

// One version offered to the log.
struct Candidate {
  int64_t time_utc = 0;
  const manifest::FileState* state = nullptr;  // borrowed
  std::string_view source;                     // borrowed
  bool verified = false;
  bool backfilled = false;
};

class ChangeLog {
 public:
  // Reads the index when it can; a missing or damaged index is an empty one.
  // Only a folder id that is not 32 lower-case hex digits is refused, since it
  // names the files.
  static Result<ChangeLog> open(const std::filesystem::path& home, std::string_view folder_id,
                                ChangeLimits limits);

  // Writes the index when it changed.
  Status save();
  // Every readable event, by time, then clock, then path. Never fails.
  std::vector<ChangeEvent> events() const;
  // Appends the new versions among `candidates`; gives the events appended.
  Result<std::vector<ChangeEvent>> record(std::vector<Candidate> candidates);

  bool backfilled() const { return index_.backfilled; }
  void mark_backfilled() {
    index_.backfilled = true;
    dirty_ = true;
  }
  const Index& index() const { return index_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  const std::filesystem::path& state_path() const { return state_path_; }

 private:
  Status compact();

  std::filesystem::path state_path_;
  std::filesystem::path log_path_;
  Index index_;
  ChangeLimits limits_;
  bool dirty_ = false;
};

}  // namespace brimlo::changes
