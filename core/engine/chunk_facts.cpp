#include "core/engine/chunk_facts.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/storage_lookup.h"
#include "core/hex.h"
#include "core/storages3/pools.h"

namespace brimlo::engine {

PolicyCtx policy_ctx_from(const std::vector<StorageSpec>& storages, const OpensFn& opens,
                          const OpenPoolFn& open_pool) {
  PolicyCtx ctx;
  for (const StorageSpec& spec : storages) {
    if (is_carrier(spec)) {
      ctx.carriers.insert(spec.name());
      continue;
    }
    if (!opens(spec)) ctx.unopened.push_back(spec.name());
    ctx.places[spec.name()] = PlaceOf{spec.place(), spec.is_cold()};
  }
  for (const auto& [name, at] : ctx.places)
    if (at.cold) ctx.not_readable_now[at.place].push_back(name);
  for (const StorageSpec& spec : storages) {
    if (!std::holds_alternative<StorageSpec::Pool>(spec.v)) continue;
    if (auto pool = open_pool(spec)) ctx.pools[spec.name()] = std::move(pool);
  }
  return ctx;
}

policy::ChunkFacts facts_from_copies(PolicyCtx& ctx, const std::vector<storages3::copies::BlockCopy>& copies,
                                     const PoolCopiesFn& pool_copies) {
  policy::ChunkFacts facts;
  std::vector<std::pair<std::string, std::string>> noted;  // place, label
  for (const auto& c : copies) {
    std::string place;
    if (c.storage.size() >= 8 && c.storage.starts_with("replica:")) {
      place = "replica";
    } else if (ctx.carriers.contains(c.storage)) {
      continue;
    } else {
      auto it = ctx.places.find(c.storage);
      place = it == ctx.places.end() ? "other" : it->second.place;
    }
    if (c.stored_utc > 0 && (facts.first_stored_utc == 0 || c.stored_utc < facts.first_stored_utc))
      facts.first_stored_utc = c.stored_utc;
    std::optional<std::vector<storages3::copies::DiskCopy>> disks;
    if (ctx.pools.contains(c.storage)) disks = pool_copies(c.storage, hex::encode(c.pack));
    if (!disks) {
      facts.copies.push_back({c.storage, place, c.verified, c.verified_utc});
      continue;
    }
    if (disks->empty()) {
      std::string label = fmt::format("{}:unknown disk", c.storage);
      noted.emplace_back(place, label);
      facts.copies.push_back({std::move(label), place, false, 0});
      continue;
    }
    bool first_attached = true;
    for (const auto& d : *disks) {
      if (!d.attached) {
        std::string label = fmt::format("{}:{}", c.storage, d.label);
        noted.emplace_back(d.place, label);
        facts.copies.push_back({std::move(label), d.place, d.last_verified_utc > 0, d.last_verified_utc});
        continue;
      }
      std::string label = first_attached ? c.storage : fmt::format("{}:{}", c.storage, d.label);
      first_attached = false;
      facts.copies.push_back({std::move(label), d.place, c.verified || d.last_verified_utc > 0,
                              std::max(c.verified_utc, d.last_verified_utc)});
    }
  }
  for (auto& [place, label] : noted) {
    auto& list = ctx.not_readable_now[place];
    if (std::ranges::find(list, label) == list.end()) list.push_back(std::move(label));
  }
  return facts;
}

PoolCopiesFn pool_copies_of(const PolicyCtx& ctx) {
  return [&ctx](std::string_view storage,
                std::string_view pack) -> std::optional<std::vector<storages3::copies::DiskCopy>> {
    auto it = ctx.pools.find(std::string(storage));
    if (it == ctx.pools.end() || !it->second) return std::nullopt;
    return storages3::pools::pool_pack_copies(*it->second, pack);
  };
}

}  // namespace brimlo::engine
