// Assembling the merged view of the older ledger from the local store,
// incrementally, with the unfinished view kept in a cache that is sealed into
// `ledger/view.enc`.
//
// The engine supplies three hooks: the key a key id names, the cut-off of a
// revoked device, and the event scope of a device's batches under a key id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/error.h"
#include "core/ledger/events.h"
#include "core/ledger/store.h"
#include "core/ledger/view.h"

namespace brimlo::ledger {

struct ViewHooks {
  // The key a key id names, or none. Each key is dropped (and wiped) after use.
  std::function<std::optional<crypto::SecretKey>(std::string_view key_id)> key_of;
  // The seq after which a revoked device's batches no longer count.
  std::function<std::optional<uint64_t>(const std::string& device)> cutoff_of;
  std::function<std::optional<EventScope>(const std::string& device, std::string_view key_id)> scope_of;
};

inline constexpr uint32_t kViewCacheFormat = 7;

// The unfinished view and how far each device's ledger went into it.
struct ViewCache {
  uint32_t format = kViewCacheFormat;
  std::string context;
  std::map<std::string, uint64_t> applied;          // highest seq dealt with
  std::map<std::string, std::set<uint64_t>> gaps;   // seqs whose file was missing
  std::map<std::string, uint64_t> bases;            // checkpoint each device starts from
  LedgerView raw;

  static ViewCache fresh(std::string context);
  std::string to_text() const;  // compact JSON
  static Result<ViewCache> parse(std::string_view text);
  friend bool operator==(const ViewCache&, const ViewCache&) = default;
};

// What the view context is made of, besides the hooks and the store.
struct ContextInputs {
  std::vector<uint32_t> epochs;                      // vault key epochs held
  std::map<std::string, uint64_t> revoked_cutoffs;   // device -> cutoff seq
  std::map<std::string, uint64_t> share_viewers;
  std::string this_device;
  std::set<std::string> members;
};

// 64 hex digits over everything that decides which batches count and how: a
// change of keys, cut-offs, viewers or scopes makes the cache start again.
std::string view_context(const LedgerStore& store, const ViewHooks& hooks, const ContextInputs& in);

// Applies one signed batch within its author's scope, or skips it.
void apply_signed(LedgerView& view, const SignedBatch& batch, const ViewHooks& hooks);
// The opened checkpoint of a device at `seq`; none when it is missing, its key
// is not held or it does not open.
Result<std::optional<Checkpoint>> apply_checkpoint(const LedgerStore& store, const std::string& device, uint64_t seq,
                                                   const ViewHooks& hooks);
// Whether the cache can be continued from the store's heads.
bool cache_fits(const LedgerStore& store, const ViewCache& cache);
// Brings the cache up to the store's heads; gives the number of checkpoint bases
// and batches taken in.
Result<uint64_t> update_view_scoped(const LedgerStore& store, ViewCache& cache, const ViewHooks& hooks);
// Drops retired and dropped locations, folds object claims, marks forked devices.
LedgerView finish_owned(const LedgerStore& store, LedgerView view);

// Seals the cache for `ledger/view.enc`, and opens it again.
Result<crypto::Bytes> seal_view_cache(const ViewCache& cache, const crypto::SecretKey& key,
                                      std::span<const uint8_t> aad);
Result<ViewCache> open_view_cache(std::span<const uint8_t> sealed, const crypto::SecretKey& key,
                                  std::span<const uint8_t> aad);

// The engine's side of the assembly, kept behind its view lock.
class ViewAssembly {
 public:
  struct Request {
    std::filesystem::path home;  // the device directory
    const crypto::SecretKey* cache_key = nullptr;
    crypto::Bytes cache_aad;
    std::string context;
    std::string this_device;
    uint64_t clock = 0;                 // the logical clock, read, not advanced
    std::vector<Event> pending;         // this device's uncommitted events
  };

  // The finished view; the first error met reading a checkpoint or batch file.
  Result<LedgerView> view(const LedgerStore& store, const ViewHooks& hooks, const Request& req);

  const std::optional<ViewCache>& cache() const { return cache_; }

 private:
  std::optional<ViewCache> cache_;
  bool loaded_ = false;
  uint64_t unsaved_ = 0;
};

}  // namespace brimlo::ledger
