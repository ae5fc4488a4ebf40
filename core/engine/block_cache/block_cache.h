// The device's block cache: sealed objects kept under `block-cache` in the
// device directory, named by the BLAKE3 hash of their bytes. It is the whole
// local content of a folder kept encrypted on this device, and a place other
// operations read objects from before asking peers or storages.
//
// The cache holds no lock: an object's bytes are fixed by its name, every
// write goes through a uniquely named temporary file and an atomic rename, and
// every read checks the hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/fetch/fetch.h"
#include "core/engine/folder_state.h"
#include "core/engine/pull_report.h"
#include "core/error.h"
#include "core/freespace.h"
#include "core/ledger/events.h"
#include "core/manifest.h"

namespace brimlo::vault {
class FolderKeys;
}

namespace brimlo::engine::block_cache {

// `home/block-cache`.
std::filesystem::path cache_dir(const std::filesystem::path& home);
// `dir/chunks/<first two characters>/<object>`.
std::filesystem::path cache_path(const std::filesystem::path& dir, std::string_view object);

// Stores sealed bytes under their object name. A valid object already there
// is kept as it is; one whose bytes no longer hash to its name is replaced
// (for a folder kept encrypted here the cache is the only copy).
Status put_cached(const std::filesystem::path& dir, std::string_view object, std::span<const uint8_t> sealed);
// The object's bytes when they hash to its name; none otherwise.
std::optional<std::vector<uint8_t>> cached_object(const std::filesystem::path& dir, std::string_view object);
// Whether a valid copy of the object is held: a damaged file counts as absent,
// so that it is fetched again.
bool cache_has(const std::filesystem::path& dir, std::string_view object);

// One object from peers or storages, with where it came from: "peer:" and
// the first 8 characters of the peer, or the storage's configured name.
struct Fetched {
  std::string source;
  std::vector<uint8_t> bytes;
};
// Peers first (a wrong answer is dropped), then the storages in order: a
// missing or wrong copy tries the next, a missing pool disk is remembered and
// the next tried, any other error ends the fetch.
Result<Fetched> fetch_object(const fetch::ObjectPeers* peers, std::string_view object,
                             std::span<const fetch::NamedStorage> storages);

// What caching a folder's files needs.
struct CacheJob {
  std::filesystem::path dir;  // the cache directory
  const vault::FolderKeys& keys;
  std::string vault_id;
  Id folder_id;
  std::string folder_name;
  const fetch::ObjectPeers* peers = nullptr;
  std::span<const fetch::NamedStorage> storages;
  MinFree min_free;
  // Receives one chunk-on-device event per object added.
  std::function<void(ledger::Event)> add_event;
};

// Fetches, proves and stores every chunk of `file` the cache lacks; a low
// free space fails before anything is fetched. Objects stored before a
// failure stay.
Status cache_file(const CacheJob& job, const manifest::FileState& file, PullReport& report);
// Caches every live file of `state.files` not yet held and not pending
// (only pinned ones when `selective`), newest first; failures go to the report.
void cache_wanted(const CacheJob& job, bool selective, FolderState& state, PullReport& report);

// One chunk's plaintext: from the cache, else fetched (not stored). `open`
// yields the storages on first need and is asked at most once per slot.
using StorageSlot = std::optional<std::vector<fetch::NamedStorage>>;
Result<std::vector<uint8_t>> chunk_plain(const CacheJob& job, const manifest::ChunkRef& chunk, StorageSlot& slot,
                                         const std::function<Result<std::vector<fetch::NamedStorage>>()>& open);

}  // namespace brimlo::engine::block_cache
