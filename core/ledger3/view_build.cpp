#include "core/ledger3/view_build.h"

#include "core/ledger3/checkpoint.h"
#include "core/ledger3/store_files.h"
#include "core/log.h"
#include "core/util.h"

namespace brimlo::ledger3 {

namespace fs = std::filesystem;

namespace {

// The raw view is far below this; the bound keeps a damaged file from being read whole.
constexpr uint64_t kMaxCacheFile = 2'147'483'648;

std::optional<ViewCache> load(const ViewCacheFile& file) {
  auto bytes = store_files::read_bounded(file.path, kMaxCacheFile);
  if (!bytes.ok() || !*bytes) return std::nullopt;
  auto cache = ViewCache::open(**bytes, file.key, file.aad);
  if (!cache.ok()) return std::nullopt;
  return std::move(cache).value();
}

std::map<Id16, uint64_t> store_bases(const LedgerStore& store, const ViewInputs& in) {
  std::map<Id16, uint64_t> out;
  for (const Id16& device : store.devices()) {
    auto base = store.head(device).base;
    if (!base) continue;
    if (in.base_counts && !in.base_counts(device, *base)) continue;
    out.emplace(device, base->seq);
  }
  return out;
}

// Starts the cache over from the base checkpoints, each cut down to its own
// device: the other devices' parts come from their own ledgers.
Status start_from_bases(const LedgerStore& store, ViewCache& cache, const std::map<Id16, uint64_t>& bases,
                        const ViewInputs& in) {
  cache = ViewCache::fresh(std::move(cache.context));
  cache.bases = bases;
  for (const auto& [device, seq] : cache.bases) {
    auto parts = BRIMLO_TRY(store.checkpoint(device));
    cache.heads[device] = seq;
    if (!parts) continue;
    auto key = in.keys(parts->front().key_id);
    if (!key) continue;
    auto cp = Checkpoint::open(*parts, *key);
    if (!cp.ok() || cp->device != device) continue;
    cache.view.merge(cp->view.restricted_to(device));
  }
  return {};
}

bool past_cutoff(const ViewInputs& in, const SignedRecord& rec) {
  if (!in.cutoffs) return false;
  auto it = in.cutoffs->find(rec.device);
  return it != in.cutoffs->end() && rec.seq > it->second;
}

Result<uint64_t> bring_up(const LedgerStore& store, ViewCache& cache, const ViewCacheFile& file,
                          const ViewInputs& in) {
  bool rebuilt = false;
  const std::map<Id16, uint64_t> bases = store_bases(store, in);
  if (cache.version != 1 || cache.context != file.context || !store.cache_fits(cache)) {
    cache = ViewCache::fresh(file.context);
    BRIMLO_TRY(start_from_bases(store, cache, bases, in));
    rebuilt = !bases.empty();
  } else if (cache.bases != bases) {
    BRIMLO_TRY(start_from_bases(store, cache, bases, in));
    rebuilt = true;
  }

  uint64_t applied = 0;
  const std::map<Id16, uint64_t> none;
  auto apply = [&](const SignedRecord& rec, const std::map<Id16, uint64_t>& heads) {
    if (past_cutoff(in, rec)) return;
    const uint64_t before = cache.view.batches;
    store::apply_record(cache.view, rec, heads, in.keys, in.scopes, in.roles);
    if (cache.view.batches != before) ++applied;
  };
  for (const Id16& device : store.devices()) {
    const ledger::Head head = store.head(device);
    // Batches that were absent before: applied once their files appear.
    if (auto it = cache.missing.find(device); it != cache.missing.end()) {
      for (auto s = it->second.begin(); s != it->second.end();) {
        auto rec = BRIMLO_TRY(LedgerStore::read_record(store.batch_path(device, *s)));
        if (rec) {
          apply(*rec, none);
          s = it->second.erase(s);
        } else {
          ++s;
        }
      }
      if (it->second.empty()) cache.missing.erase(it);
    }
    const uint64_t from = std::max(cache.heads[device], head.dropped);
    for (uint64_t s = from + 1; s <= head.seq; ++s) {
      auto rec = BRIMLO_TRY(LedgerStore::read_record(store.batch_path(device, s)));
      if (rec)
        apply(*rec, cache.heads);
      else
        cache.missing[device].insert(s);
    }
    if (head.seq > from) cache.heads[device] = head.seq;
  }

  std::error_code ec;
  if ((applied > 0 || rebuilt) && fs::is_directory(file.path.parent_path(), ec)) {
    auto sealed = cache.seal(file.key, file.aad);
    Status saved = sealed.ok() ? util::write_atomic(file.path, *sealed) : Status(std::move(sealed).error());
    if (!saved.ok()) log::debug("brimlo::ledger3", "ledger view not saved: {}", saved.error().full());
  }
  return applied;
}

}  // namespace

Result<uint64_t> refresh_view(const LedgerStore& store, std::optional<ViewCache>& cache, const ViewCacheFile& file,
                              const ViewInputs& in) {
  if (!cache) cache = load(file);
  if (!cache) cache = ViewCache::fresh(file.context);
  auto applied = bring_up(store, *cache, file, in);
  if (!applied.ok()) cache.reset();
  return applied;
}

}  // namespace brimlo::ledger3
