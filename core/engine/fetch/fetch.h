// Fetching sealed blocks by object name from the user's other devices or the
// readable storages, the faster side first, and the ordered parallel fetch
// that downloads use: many blocks at once on worker threads, handed over
// strictly in block order on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/env/clock.h"
#include "core/error.h"
#include "core/manifest.h"
#include "core/storage.h"

namespace brimlo::engine::fetch {

// The peers that can serve sealed objects.
class ObjectPeers {
 public:
  virtual ~ObjectPeers() = default;
  virtual bool empty() const = 0;
  // Bytes whose BLAKE3 name is `object`, from the first peer that has them; none otherwise.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view object) const = 0;
};

struct Sealed {
  std::vector<uint8_t> bytes;
  bool from_peer = false;
};
struct Failed {
  Error error;
};
struct Missing {};
struct PoolFailed {
  Error error;  // holds the pool's error kind
};
using Fetched = std::variant<Sealed, Failed, Missing, PoolFailed>;

struct NamedStorage {
  std::string name;
  Storage* storage = nullptr;
};

enum class Side : uint8_t { Peers, Storages };

struct SourceStats {
  std::optional<env::MonoTime> last_ok;
  std::optional<env::MonoTime> rest_until;
  double mean_secs = 0;
  uint32_t samples = 0;
  uint32_t failures = 0;
};

// Shared by every fetch of an engine: which side goes first, and how many
// fetches of one ordered run may be outstanding.
class FetchStats {
 public:
  FetchStats();
  void record(Side side, bool ok, uint64_t bytes, double secs);
  uint32_t window() const;
  // Decides the side to try first for one fetch with both sides present.
  Side first_side();

 private:
  mutable std::mutex mu_;
  uint32_t window_ = 16;
  bool growing_ = true;
  double last_rate_ = 0;
  env::MonoTime period_start_;
  uint64_t period_bytes_ = 0;
  uint32_t period_fetches_ = 0;
  std::optional<env::MonoTime> last_fetch_;
  uint64_t fetch_count_ = 0;
  double balance_ = 0;
  SourceStats peers_;
  SourceStats storages_;
};

inline constexpr uint64_t kMaxSealedBytes = 16'777'280;  // 16 MiB and room for the seal

std::optional<Sealed> from_peers(const ObjectPeers& peers, std::string_view object, FetchStats& stats);
Fetched from_storages(std::string_view object, std::span<const NamedStorage> storages, FetchStats& stats);
Fetched fetch_object(const ObjectPeers* peers, std::string_view object, std::span<const NamedStorage> storages,
                     FetchStats& stats);

// Takes (block index, block, result) in index order; its first error ends the run.
using Consumer = std::function<Status(size_t index, const manifest::ChunkRef& block, Fetched result)>;

// Fetches every block with min(blocks, 32) worker threads, never more than
// the window (and a memory cap of 96 MiB of blocks) ahead of the consumer.
Status fetch_in_order(std::span<const manifest::ChunkRef> blocks, const ObjectPeers* peers,
                      std::span<const NamedStorage> storages, FetchStats& stats, const Consumer& consume);

}  // namespace brimlo::engine::fetch
