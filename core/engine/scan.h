// The folder scan: compares a folder on disk with its local state and brings
// the state up to date. New and changed files get new versions with their
// chunk lists (every chunk named, every sealed object named, nothing stored),
// vanished files become tombstones unless the deletion guard holds them, and
// the local index is rebuilt so that the next scan reads only what changed.
//
// The per-file and per-chunk work (read, hash, compress, seal) runs on worker
// threads; results are taken in walk order, so the state and the events come
// out the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/chunking.h"
#include "core/engine/folder_safety.h"
#include "core/engine/folder_state.h"
#include "core/error.h"
#include "core/fsmeta.h"
#include "core/io/reader.h"
#include "core/ledger/events.h"
#include "core/names_local.h"
#include "core/vault/folder_mount.h"
#include "core/vault/keyring.h"

namespace brimlo::vault {
class FolderKeys;
}

namespace brimlo::engine {

// The result of a scan as kept between a pull and the push of the same folder.
struct ScanOutcome {
  Id folder;
  uint64_t files_scanned = 0;
  uint64_t files_changed = 0;
  uint64_t files_ignored = 0;
  uint64_t metadata_changed = 0;
};

// A version the scan replaced or deleted, with the tick of that change.
using Replaced = std::pair<manifest::FileState, uint64_t>;

// What a scan asks of the engine.
class ScanHost {
 public:
  virtual ~ScanHost() = default;
  virtual const Id& device() const = 0;
  virtual const std::string& vault_id() const = 0;
  // The next tick of the vault's logical clock.
  virtual Result<uint64_t> tick() = 0;
  // Appends a format-2 event to the engine's pending events.
  virtual void add_event(ledger::Event event) = 0;
  virtual fsmeta::Caps caps() const = 0;
  // The naming rules recorded for this device, none when not yet known.
  virtual std::optional<names::LocalRules> local_rules() const = 0;
  // The engine's chunker parameters; the defaults mean the size table.
  virtual chunking::ChunkerParams chunker_params() const { return {}; }
  virtual std::optional<folder_safety::FolderPaused> hold_local_deletions(const vault::FolderRecord& record,
                                                                          const std::filesystem::path& root,
                                                                          FolderState& state,
                                                                          const std::vector<std::string>& paths) = 0;
  // `state` is the folder's state with the deletions applied.
  virtual Status record_trash(const vault::FolderRecord& record, const FolderState& state,
                              const std::vector<Replaced>& deleted) = 0;
  virtual Status record_history(const vault::FolderRecord& record, std::vector<Replaced> replaced) = 0;
  virtual Status save_state(const Id& folder, const FolderState& state) = 0;
  // The walk's files ignored and metadata changed, once the walk is done.
  virtual void walked(uint64_t ignored, uint64_t metadata_changed) { (void)ignored, (void)metadata_changed; }
  // Opens a file to read its content.
  virtual Result<std::unique_ptr<io::Reader>> open_content(const std::filesystem::path& path);
  // Worker threads for reading and sealing.
  virtual size_t threads() const;
};

// The counters of one scan.
struct ScanCounts {
  uint64_t scanned = 0;
  uint64_t changed = 0;
  uint64_t ignored = 0;
  uint64_t metadata = 0;
};

// Scans a folder kept as plain files. `mount` is the folder's mount here, or
// none for the defaults. Fails with the pause when deletions are held (the
// state is then saved).
Result<ScanCounts> scan_folder(ScanHost& host, const vault::FolderRecord& record, const vault::FolderMount* mount,
                               const std::filesystem::path& root, FolderState& state);

// The chunker of a file of `size` bytes: the folder's seed, sizes from the
// size table while the engine's parameters are the defaults (`chunking` 2),
// else the engine's (`chunking` 0).
chunking::ChunkerParams chunker_for(uint64_t size, const vault::FolderKeys& keys,
                                    const chunking::ChunkerParams& engine_params, uint8_t& chunking);
// Nanoseconds since 1970; 0 before it or when not representable.
int64_t mtime_ns_of(int64_t seconds, int64_t nanoseconds);
// Records a metadata-only version when the combined metadata differs from the
// record's; whether it did.
Result<bool> metadata_only_change(ScanHost& host, FolderState& state, const std::string& path,
                                  const fsmeta::FileMeta& observed, const std::optional<fsmeta::FileMeta>& seen,
                                  const fsmeta::Caps& caps);

}  // namespace brimlo::engine
