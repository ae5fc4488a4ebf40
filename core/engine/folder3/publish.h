// This device's folder records: after a scan the folder's files become the
// next manifest record (a base or a delta) on every metadata storage, and
// after an upload the packs just stored become the next block-map record,
// applied to the folder's own table under its write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/blockmap/writer.h"
#include "core/error.h"
#include "core/ledger3/events.h"
#include "core/manifest.h"
#include "core/manifest3/reader.h"
#include "core/record/writer.h"

namespace brimlo {
class Engine;
}

namespace brimlo::engine::folder3 {

// What a publication reads of the folder's local state.
struct LocalFolder {
  const std::map<std::string, manifest::FileState>& files;
  // The content hash of each path's local index entry.
  std::map<std::string, std::string> indexed;
  bool deletions_deferred = false;
  uint64_t published_seq = 0;
  bool seen_nothing = true;  // no other device's manifest was seen yet
};

// The file list to publish: each entry flagged as held here when the local
// index holds that content; with deletions deferred, paths of this device's
// cached view missing from the list stay as they were. None when nothing is
// to be published.
Result<std::optional<manifest3::Files>> file_list(const LocalFolder& folder, const manifest3::FolderManifests& cache,
                                                  const record::Id16& own);

// Runs `work` with a record writer of this device that also holds the keys of
// the folders held here.
Status with_folder_writer(Engine& e, const std::function<Status(const record::RecordWriter&)>& work);

// The ledger's announcement of a record just stored.
ledger3::RecordPublished announcement_of(const record::SealedRecord& sealed);
// Appends a ledger event to the engine's pending events, kept on disk for the next commit.
Status queue_event(Engine& e, ledger3::Event event);

// Runs under the caller's home lock; the sequence number written, or none.
Result<std::optional<uint64_t>> publish_manifest(Engine& e, const record::Id16& folder, uint32_t epoch,
                                                 const LocalFolder& state);
// Runs under the caller's home lock.
Status publish_map3(Engine& e, const record::Id16& folder, uint32_t epoch,
                    std::span<const blockmap::WrittenPack> written, const ledger3::LedgerView& view);

}  // namespace brimlo::engine::folder3
