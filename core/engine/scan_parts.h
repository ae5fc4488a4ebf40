// The working parts of one scan, shared by its walk, its reading of files and
// its deletion phase. Not for use outside the scan.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/engine/scan.h"
#include "core/engine/work_pool.h"
#include "core/ignore_rules.h"
#include "core/manifest.h"
#include "core/vault/folder_keys.h"

namespace brimlo::engine::scan_parts {

inline constexpr std::string_view kTarget = "brimlo::engine::scan";

// Chunk id -> what the folder already knows of it.
using ReuseMap = std::unordered_map<std::string, manifest::ChunkRef>;

// What reading one file gave.
struct ReadOutcome {
  enum class Kind : uint8_t { Unreadable, Changed, Read };
  Kind kind = Kind::Unreadable;
  std::vector<manifest::ChunkRef> chunks;
  std::vector<bool> fresh;  // per chunk: sealed by this read (not known before)
  std::string content_hash;
  uint8_t chunking = 0;
};

// A file to read, as the walk saw it.
struct ReadJob {
  std::filesystem::path disk;
  uint64_t size = 0;
  int64_t mtime = 0;
};

// Everything the workers read; constant while they run.
struct ReadShared {
  ScanHost* host = nullptr;
  const vault::FolderKeys* keys = nullptr;
  std::string vault_id;
  uint32_t epoch = 0;
  chunking::ChunkerParams engine_params;
  std::shared_ptr<const ReuseMap> reuse;
  WorkPool* sealers = nullptr;
  size_t chunk_window = 8;
};

// Reads, chunks, names and seals one file on a worker thread.
Result<ReadOutcome> read_content(const ReadShared& shared, const ReadJob& job);

struct Scan {
  ScanHost& host;
  const vault::FolderRecord& record;
  const vault::FolderKeys& keys;
  std::filesystem::path root;
  FolderState& state;
  bool backup = false;
  bool receive_only = false;
  fsmeta::MetaSettings meta;
  fsmeta::Caps caps;
  names::LocalRules rules;
  std::optional<ignore_rules::Matcher> matcher;
  fsmeta::OwnerNameCache owner_names;

  std::set<std::string> seen;
  std::set<std::string> placeholders;
  std::set<std::string> kept;
  std::map<std::string, LocalIndexEntry> new_index;
  std::vector<Replaced> replaced;
  ScanCounts counts;

  // Steps that change the state run in walk order; reads run ahead.
  struct Step {
    std::string path;
    fsmeta::FileMeta observed;
    std::optional<LocalIndexEntry> old;
    ReadJob job;
    std::future<Result<ReadOutcome>> outcome;
  };
  std::deque<Step> steps;
  // Readers wait on sealers, so readers go first when the scan ends.
  std::optional<ReadShared> shared;
  std::unique_ptr<WorkPool> sealers;
  std::unique_ptr<WorkPool> readers;
};

// A regular file found by the walk (its status `st`, taken without following links).
Status visit_file(Scan& s, const std::string& path, const std::filesystem::path& disk, const struct stat& st);
// A symbolic link found by the walk.
Status visit_link(Scan& s, const std::string& path, const std::filesystem::path& disk, const struct stat& st);
// Records the reads that are done; with `all`, waits for every one.
Status drain(Scan& s, bool all);
// The deletion phase and the new local index; the scan's result.
Status finish(Scan& s);

}  // namespace brimlo::engine::scan_parts
