// The upload of a folder's missing blocks: what it shares with the push and
// the backup snapshot (the object table, the publication record), how one
// outcome of the pipeline is recorded, and which new packs belong to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/blockmap/writer.h"
#include "core/engine/engine.h"
#include "core/engine/upload_pipeline.h"
#include "core/env/clock.h"

namespace brimlo {
class QuotaGate;
}

namespace brimlo::engine {

struct PushReport;

inline constexpr std::string_view kPushTarget = "brimlo::engine::push";

// 32 bytes of hex, surrounding white space ignored; none otherwise.
std::optional<crypto::Hash32> object_hash(std::string_view text);

// Object name -> chunk id, plaintext size and key epoch of every block the
// upload handed to the pipeline.
struct ObjectTable {
  std::map<crypto::Hash32, blockmap::ChunkInfo> entries;
  bool contains(const crypto::Hash32& object) const { return entries.contains(object); }
  // Looks a member's object name up, for turning new packs into block-map entries.
  blockmap::ChunkLookup lookup() const;
};

// While peers can fetch from this device, packs are published as they are stored.
struct Publication {
  uint64_t threshold = 0;
  std::chrono::seconds interval{0};
  uint64_t bytes_since = 0;
  env::MonoTime last{};
};

// A block whose sealing no longer gives the object name the scan recorded
// (the compressor changed): the name the block now has.
struct Resealed {
  std::string path;
  size_t index = 0;
  Id object;
};

// The open storages' new packs whose members all belong to this upload; each
// storage forgets the packs it handed over.
std::vector<blockmap::StoredPacks> stored_packs(const Engine::OpenedStorages& storages, const ObjectTable& objects);

// Records one outcome: counts, quota, unavailable storages, the first error
// and the `chunk_stored` event.
void apply_upload(Engine& e, const std::string& folder, upload::Done done, PushReport& report,
                  std::optional<Error>& first_error, QuotaGate& quota);

}  // namespace brimlo::engine
