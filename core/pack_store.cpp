#include "core/pack_store.h"

#include <algorithm>

namespace brimlo {
namespace {

// A read of a chunk tries this many located packs before it asks every candidate.
constexpr int kLocateTries = 4;

// Whether a listing under this prefix is one of chunk keys, answered here.
bool lists_chunks(std::string_view prefix) {
  constexpr std::string_view kChunks = "chunks/";
  return prefix.starts_with(kChunks) || kChunks.starts_with(prefix);
}

}  // namespace

PackStore::PackStore(std::shared_ptr<Storage> backend, std::shared_ptr<PackContext> context,
                     std::shared_ptr<StoreState> state, uint64_t pack_size)
    : backend_(std::move(backend)), context_(std::move(context)), state_(std::move(state)), pack_size_(pack_size) {}

Result<std::optional<Bytes>> PackStore::get(std::string_view key) {
  if (auto object = packs::object_of(key)) return read_member(*object);
  return backend_->get(key);
}

Result<std::optional<Bytes>> PackStore::get_bounded(std::string_view key, uint64_t max) {
  auto object = packs::object_of(key);
  if (!object) return backend_->get_bounded(key, max);
  auto bytes = BRIMLO_TRY(read_member(*object));
  if (bytes && bytes->size() > max) return storage::too_large(key, bytes->size(), max);
  return bytes;
}

Result<bool> PackStore::exists(std::string_view key) {
  if (auto object = packs::object_of(key)) return chunk_exists(*object);
  return backend_->exists(key);
}

Result<std::vector<std::string>> PackStore::list_after(std::string_view prefix, std::string_view after) {
  if (lists_chunks(prefix)) return list_chunks(prefix, after);
  return backend_->list_after(prefix, after);
}

Status PackStore::remove(std::string_view key) {
  if (auto object = packs::object_of(key))
    return Error::fmt("{}: blocks are removed by garbage collection, never by name ({})", key, *object);
  return backend_->remove(key);
}

Result<std::optional<Bytes>> PackStore::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  return backend_->get_range(key, offset, len);
}

std::optional<packs::PackLoc> PackStore::pack_location(std::string_view object) const {
  auto loc = locate_where(object, true);
  if (!loc.ok()) return std::nullopt;
  return *loc;
}

Status PackStore::refresh() const {
  auto keys = BRIMLO_TRY(backend_->list("packs/"));
  std::unordered_set<std::string> found;
  found.reserve(keys.size());
  for (const auto& key : keys)
    if (auto pack = packs::pack_of_key(key)) found.insert(std::move(*pack));
  std::lock_guard lock(state_->mu);
  // A backend whose listing lags behind its writes still counts the packs not yet taken.
  for (const auto& p : state_->new_packs) found.insert(p.name);
  state_->known = std::move(found);
  state_->listed_at = env::clock().now();
  return {};
}

Status PackStore::ensure_listed() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->listed_at) return {};
  }
  return refresh();
}

void PackStore::found_pack(std::string_view pack) const {
  std::lock_guard lock(state_->mu);
  state_->known.insert(std::string(pack));
}

void PackStore::forget_pack(std::string_view pack) const {
  std::lock_guard lock(state_->mu);
  state_->known.erase(std::string(pack));
}

Result<std::optional<packs::PackLoc>> PackStore::locate_where(std::string_view object, bool live_only) const {
  BRIMLO_TRY(ensure_listed());
  std::lock_guard lock(state_->mu);
  for (auto& loc : context_->candidates_where(object, live_only))
    if (loc.well_formed() && state_->known.contains(loc.pack)) return std::optional(std::move(loc));
  return std::optional<packs::PackLoc>();
}

std::vector<packs::PackLoc> PackStore::unlisted(std::string_view object, bool live_only) const {
  auto locs = context_->candidates_where(object, live_only);
  std::erase_if(locs, [](const packs::PackLoc& l) { return !l.well_formed(); });
  return locs;
}

Result<bool> PackStore::pack_exists(const std::string& pack, ExistsAnswers& answers) const {
  if (auto it = answers.find(pack); it != answers.end()) return it->second;
  bool there = BRIMLO_TRY(backend_->exists(packs::pack_key(pack)));
  answers.emplace(pack, there);
  return there;
}

Result<bool> PackStore::unlisted_here(std::string_view object, ExistsAnswers& answers) const {
  for (const auto& loc : unlisted(object, true)) {
    if (BRIMLO_TRY(pack_exists(loc.pack, answers))) {
      found_pack(loc.pack);
      return true;
    }
  }
  return false;
}

Result<std::optional<Bytes>> PackStore::read_range(const packs::PackLoc& loc) const {
  return backend_->get_range(packs::pack_key(loc.pack), loc.offset, loc.len);
}

Result<std::optional<Bytes>> PackStore::read_member(std::string_view object) const {
  for (int i = 0; i < kLocateTries; ++i) {
    auto loc = BRIMLO_TRY(locate_where(object, false));
    if (!loc) break;
    auto bytes = BRIMLO_TRY(read_range(*loc));
    if (bytes) {
      // A range of another length means the location is wrong; other places are not tried.
      if (bytes->size() != loc->len) return std::optional<Bytes>();
      return bytes;
    }
    forget_pack(loc->pack);
  }
  for (const auto& loc : unlisted(object, false)) {
    auto bytes = BRIMLO_TRY(read_range(loc));
    if (bytes && bytes->size() == loc.len) {
      found_pack(loc.pack);
      return bytes;
    }
  }
  return std::optional<Bytes>();
}

Result<bool> PackStore::chunk_exists(std::string_view object) const {
  // Each absent pack leaves the known packs, so this ends.
  while (auto loc = BRIMLO_TRY(locate_where(object, true))) {
    if (BRIMLO_TRY(backend_->exists(packs::pack_key(loc->pack)))) return true;
    forget_pack(loc->pack);
  }
  ExistsAnswers answers;
  return unlisted_here(object, answers);
}

Result<std::vector<std::string>> PackStore::list_chunks(std::string_view prefix, std::string_view after) const {
  BRIMLO_TRY(refresh());
  std::vector<std::string> keys;
  // Only the empty prefix reaches beyond chunk keys.
  if (prefix.empty()) keys = BRIMLO_TRY(backend_->list_after("", after));
  {
    std::lock_guard lock(state_->mu);
    context_->for_each_learned([&](const std::string& object, const std::vector<packs::PackLoc>& locs) {
      auto loc = std::find_if(locs.begin(), locs.end(), [&](const packs::PackLoc& l) {
        return l.well_formed() && state_->known.contains(l.pack);
      });
      if (loc == locs.end()) return;
      std::string key = storage::chunk_key(object);
      if (key.starts_with(prefix) && std::string_view(key) > after) keys.push_back(std::move(key));
    });
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace brimlo
