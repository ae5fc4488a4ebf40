#include "core/storages3/aliases.h"

#include <algorithm>

namespace brimlo::storages3::aliases {

using namespace ledger3;

namespace {

using DeviceAliases = std::map<std::string, std::string>;

// The place's devices in the order that decides where it goes: who stored it,
// then who dropped it, then who verified it; mask bits before extra marks.
std::vector<uint16_t> deciding_devices(const Hash32& pack, uint16_t storage, const PackPlace& p,
                                       const ExtraMarks& extra) {
  std::vector<uint16_t> out;
  for (const uint8_t mark : {kMarkStored, kMarkDropped, kMarkVerified}) {
    const uint64_t mask = mask_of(p, mark);
    for (uint16_t bit = 0; bit < 64; ++bit)
      if (mask >> bit & 1) out.push_back(bit);
    if (auto it = extra.find({pack, storage, mark}); it != extra.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

void merge_place(PackPlace& into, const PackPlace& p) {
  into.stored_by |= p.stored_by;
  into.verified_by |= p.verified_by;
  into.dropped_by |= p.dropped_by;
  into.stored_at = std::max(into.stored_at, p.stored_at);
  into.verified_at = std::max(into.verified_at, p.verified_at);
  into.dropped_at = std::max(into.dropped_at, p.dropped_at);
  into.stored_utc = std::max(into.stored_utc, p.stored_utc);
  into.verified_utc = std::max(into.verified_utc, p.verified_utc);
}

}  // namespace

LedgerView localize(LedgerView view, const Aliases& aliases) {
  if (aliases.empty()) return view;
  std::map<uint16_t, const DeviceAliases*> kept;
  for (const auto& [device, names] : aliases)
    if (auto dev = view.tables.find_dev(device)) kept.emplace(*dev, &names);
  if (kept.empty()) return view;

  std::map<std::string, uint16_t, std::less<>> local_index;
  for (const auto& [dev, names] : kept)
    for (const auto& [theirs, mine] : *names) {
      if (local_index.contains(mine)) continue;
      if (auto index = view.tables.storage(mine)) local_index.emplace(mine, *index);
    }
  const std::vector<std::string>& storage_names = view.tables.storages();
  static const std::string kNoName;
  auto name_of = [&](uint16_t s) -> const std::string& { return s < storage_names.size() ? storage_names[s] : kNoName; };

  const ExtraMarks old_extra = std::move(view.extra_marks);
  ExtraMarks new_extra;
  for (auto& entry : view.packs) {
    const Hash32& id = entry.first;  // named, not bound: the lambda below captures it
    PackRecord& rec = entry.second;
    std::vector<PlaceList::Entry> places;
    rec.places.for_each([&](const PlaceList::Entry& e) {
      uint16_t target = e.storage;
      for (uint16_t dev : deciding_devices(id, e.storage, e.place, old_extra)) {
        auto names = kept.find(dev);
        if (names == kept.end()) continue;
        auto alias = names->second->find(name_of(e.storage));
        if (alias == names->second->end()) continue;
        auto index = local_index.find(alias->second);
        if (index == local_index.end()) continue;
        target = index->second;
        break;
      }
      auto held = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.storage == target; });
      if (held != places.end())
        merge_place(held->place, e.place);
      else
        places.push_back({target, e.place});
      for (const uint8_t mark : {kMarkStored, kMarkVerified, kMarkDropped})
        if (auto it = old_extra.find({id, e.storage, mark}); it != old_extra.end())
          new_extra[{id, target, mark}].insert(it->second.begin(), it->second.end());
    });
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.storage < b.storage; });
    PlaceList sorted;
    for (auto& p : places) sorted.push_back(std::move(p));
    rec.places = std::move(sorted);
  }
  view.extra_marks = std::move(new_extra);
  return view;
}

}  // namespace brimlo::storages3::aliases
