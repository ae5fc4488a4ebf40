// The read side of the view: which copies of a pack are live, who stored and
// verified them, where blocks lie, acknowledgements and announcements. Every
// count of copies in the vault goes through `live`.
#include <algorithm>

#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

namespace {

const std::string kNoName;

bool has_extra(const ExtraMarks& extra, const Hash32& pack, uint16_t storage, uint8_t mark) {
  return extra.contains({pack, storage, mark});
}

}  // namespace

bool LedgerView::live(const Hash32& pack, uint16_t storage, const PackPlace& place) const {
  if (place.stored_by == 0 && !has_extra(extra_marks, pack, storage, kMarkStored)) return false;
  if (place.stored_at <= place.dropped_at) return false;
  const std::string* name = tables.storage_at(storage);
  auto it = retired.find(name ? *name : kNoName);
  return it == retired.end() || place.stored_at > it->second;
}

bool LedgerView::is_held(const Hash32& pack, std::string_view storage) const {
  const PackRecord* rec = packs.find(pack);
  auto index = tables.find_storage(storage);
  if (!rec || !index) return false;
  const PackPlace* place = rec->place(*index);
  return place && live(pack, *index, *place);
}

std::vector<std::string> LedgerView::holders(const Hash32& pack) const {
  std::vector<std::string> out;
  const PackRecord* rec = packs.find(pack);
  if (!rec) return out;
  rec->places.for_each([&](const PlaceList::Entry& e) {
    const std::string* name = tables.storage_at(e.storage);
    if (name && live(pack, e.storage, e.place)) out.push_back(*name);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Id16> LedgerView::set_of(const Hash32& pack, uint16_t storage, uint8_t mark, uint64_t mask) const {
  std::vector<Id16> out;
  auto add = [&](uint16_t dev) {
    if (const Id16* id = tables.device_at(dev)) out.push_back(*id);
  };
  for (uint16_t i = 0; i < 64; ++i)
    if (mask >> i & 1) add(i);
  if (auto it = extra_marks.find({pack, storage, mark}); it != extra_marks.end())
    for (uint16_t dev : it->second) add(dev);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<PackCopy> LedgerView::copies(const Hash32& pack) const {
  std::vector<PackCopy> out;
  const PackRecord* rec = packs.find(pack);
  if (!rec) return out;
  rec->places.for_each([&](const PlaceList::Entry& e) {
    const PackPlace& p = e.place;
    if (!live(pack, e.storage, p)) return;
    const std::string* name = tables.storage_at(e.storage);
    PackCopy c{name ? *name : std::string(),
               set_of(pack, e.storage, kMarkStored, p.stored_by),
               set_of(pack, e.storage, kMarkVerified, p.verified_by),
               p.stored_utc,
               p.verified_utc,
               false};
    if (p.dropped_at < p.verified_at) {
      if (c.storage.starts_with("replica:")) {
        c.cross_verified = !c.verified_by.empty();
      } else {
        c.cross_verified = std::any_of(c.verified_by.begin(), c.verified_by.end(), [&](const Id16& v) {
          return !std::binary_search(c.stored_by.begin(), c.stored_by.end(), v);
        });
      }
    }
    out.push_back(std::move(c));
  });
  std::stable_sort(out.begin(), out.end(), [](const PackCopy& a, const PackCopy& b) { return a.storage < b.storage; });
  return out;
}

bool LedgerView::dropped_from(const Hash32& pack, std::string_view storage) const {
  const PackRecord* rec = packs.find(pack);
  auto index = tables.find_storage(storage);
  if (!rec || !index) return false;
  const PackPlace* place = rec->place(*index);
  return place && place->dropped_at != 0 && place->dropped_at >= place->stored_at;
}

std::optional<Id16> LedgerView::pack_folder(const Hash32& pack) const {
  const PackRecord* rec = packs.find(pack);
  if (!rec || rec->folder == kNoFolder) return std::nullopt;
  const Id16* id = tables.folder_at(rec->folder);
  return id ? std::optional(*id) : std::nullopt;
}

std::optional<Id16> LedgerView::pack_writer(const Hash32& pack) const {
  const PackRecord* rec = packs.find(pack);
  if (!rec || !rec->has_origin()) return std::nullopt;
  const Id16* id = tables.device_at(rec->writer);
  return id ? std::optional(*id) : std::nullopt;
}

std::vector<BlockPlace> LedgerView::block_places(const Hash32& block, const BlockMapView& table) const {
  std::vector<BlockPlace> out;
  for (const Place& place : table.places_of(block)) {
    auto storages = holders(place.pack);
    if (storages.empty()) continue;
    out.push_back({std::move(storages), place, table.is_marked(place)});
  }
  std::sort(out.begin(), out.end(), [](const BlockPlace& a, const BlockPlace& b) {
    return std::tie(a.marked, a.place) < std::tie(b.marked, b.place);
  });
  return out;
}

std::set<std::string> LedgerView::block_copies(const Hash32& block, const BlockMapView& table) const {
  std::set<std::string> out;
  for (const BlockPlace& p : block_places(block, table))
    if (!p.marked) out.insert(p.storages.begin(), p.storages.end());
  return out;
}

namespace {

uint64_t ack_in(const AckMap* acks, const Id16& of) {
  if (!acks) return 0;
  auto it = acks->find(of);
  return it == acks->end() ? 0 : it->second;
}

template <typename Map, typename Key>
const AckMap* acks_of(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

uint64_t LedgerView::acked(const Id16& by, const Id16& of, const std::optional<Id16>& folder) const {
  uint64_t seq = ack_in(acks_of(vault_acks, by), of);
  if (folder) seq = std::max(seq, ack_in(acks_of(folder_acks, std::pair(*folder, by)), of));
  return seq;
}

bool LedgerView::vault_acked_by_all(std::span<const Id16> devices, const Id16& target, uint64_t seq) const {
  return std::all_of(devices.begin(), devices.end(), [&](const Id16& d) {
    return d == target || ack_in(acks_of(vault_acks, d), target) >= seq;
  });
}

std::optional<Announced> LedgerView::announced(uint8_t kind, const Id16& scope, const Id16& device,
                                               uint64_t seq) const {
  auto s = streams.find({kind, scope, device});
  if (s == streams.end()) return std::nullopt;
  auto a = s->second.announced.find(seq);
  if (a == s->second.announced.end()) return std::nullopt;
  return a->second;
}

}  // namespace brimlo::ledger3
