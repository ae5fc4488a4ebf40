// The write side of the pack store: chunks are written in whole packs, members
// the storage already holds are skipped, and every new pack is queued for the
// caller to record.
#include <algorithm>
#include <unordered_set>

#include "core/pack_store.h"

namespace brimlo {
namespace {

// The largest pack a writer may hand over built, for a store of pack size P.
uint64_t built_limit(uint64_t pack_size) {
  return pack_size <= packs::kClasses[4] ? packs::kClasses[4] : packs::kClasses[5];
}

bool built_member_fits(std::string_view pack_name, uint64_t pack_len, const packs::PackLoc& loc) {
  uint64_t end;
  return loc.pack == pack_name && loc.pack_len == pack_len && packs::is_lower_hex64(loc.pack) && loc.len >= 1 &&
         loc.len <= packs::kMaxMember && !__builtin_add_overflow(loc.offset, loc.len, &end) && end <= pack_len;
}

}  // namespace

Result<bool> PackStore::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  auto object = packs::object_of(key);
  if (!object) return backend_->put_if_absent(key, bytes);
  PackItem item{std::move(*object), Bytes(bytes.begin(), bytes.end())};
  auto flags = BRIMLO_TRY(put_pack(std::span(&item, 1)));
  return flags.front();
}

Result<bool> PackStore::held(std::string_view object, ExistsAnswers& answers) const {
  auto loc = BRIMLO_TRY(locate_where(object, true));
  if (!loc) return unlisted_here(object, answers);
  bool there = BRIMLO_TRY(pack_exists(loc->pack, answers));
  if (!there) forget_pack(loc->pack);
  return there;
}

void PackStore::record_written(NewPack pack) const {
  for (const auto& [object, loc] : pack.members) context_->learn(object, loc);
  std::lock_guard lock(state_->mu);
  state_->known.insert(pack.name);
  state_->new_packs.push_back(std::move(pack));
}

Result<std::vector<bool>> PackStore::put_pack(std::span<const PackItem> items) {
  BRIMLO_TRY(ensure_listed());
  std::vector<bool> flags(items.size(), false);
  std::unordered_set<std::string_view> seen;
  ExistsAnswers answers;
  std::vector<size_t> to_write;
  std::vector<uint64_t> lengths;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& object = items[i].first;
    if (!seen.insert(object).second) continue;
    if (BRIMLO_TRY(held(object, answers))) continue;
    to_write.push_back(i);
    lengths.push_back(items[i].second.size());
    flags[i] = true;
  }
  const uint64_t capacity = std::min(pack_size_, packs::kClasses[5]);
  for (auto group : packs::first_fit_decreasing(lengths, capacity)) {
    // Members stand in the pack in the order they were given.
    std::sort(group.begin(), group.end());
    std::vector<packs::Member> members;
    members.reserve(group.size());
    for (size_t g : group) {
      const auto& [object, bytes] = items[to_write[g]];
      members.push_back({object, bytes});
    }
    auto built = packs::build(members, pack_size_);
    BRIMLO_TRY(backend_->put_if_absent(packs::pack_key(built.name), built.bytes));
    record_written(NewPack{std::move(built.name), std::move(built.members)});
  }
  return flags;
}

Result<std::optional<std::vector<bool>>> PackStore::put_built_pack(std::string_view pack_name,
                                                                   std::span<const uint8_t> pack,
                                                                   std::span<const PackMember> members) {
  using Answer = std::optional<std::vector<bool>>;
  const uint64_t len = pack.size();
  if (!packs::class_index(len) || len > built_limit(pack_size_)) return Answer();
  if (!members.empty()) {
    if (pack_name.size() != 64) return Answer();
    for (const auto& [object, loc] : members)
      if (!built_member_fits(pack_name, len, loc)) return Answer();
  }
  BRIMLO_TRY(ensure_listed());
  ExistsAnswers answers;
  for (const auto& [object, loc] : members)
    if (BRIMLO_TRY(held(object, answers))) return Answer();
  BRIMLO_TRY(backend_->put_if_absent(packs::pack_key(pack_name), pack));
  record_written(NewPack{std::string(pack_name), std::vector<PackMember>(members.begin(), members.end())});
  return Answer(std::vector<bool>(members.size(), true));
}

std::vector<NewPack> PackStore::take_new_packs() {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->new_packs, {});
}

}  // namespace brimlo
