#include "core/ledger3/view.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "core/env/random.h"

namespace brimlo::ledger3 {

namespace {

uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Ids come from other devices' ledgers, so the lookups are seeded per process:
// nobody can choose ids that pile into one bucket. The seed never reaches
// anything that is stored or compared.
uint64_t seed() {
  static const uint64_t s = [] {
    uint64_t v = 0;
    env::fill_random(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&v), sizeof v));
    return v;
  }();
  return s;
}

uint64_t hash_bytes(const uint8_t* p, size_t words) {
  uint64_t h = seed();
  for (size_t i = 0; i < words; ++i) h = mix(h ^ word(p + 8 * i)) + i;
  return h;
}

}  // namespace

size_t IdHash::operator()(const Id16& id) const noexcept { return hash_bytes(id.data(), 2); }

uint32_t clamp_time(int64_t utc) {
  if (utc < 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(utc, std::numeric_limits<uint32_t>::max()));
}

// --- places and records ---

PlaceList::Entry& PlaceList::push_back(Entry e) {
  if (n_ < kInline) {
    inline_[n_] = e;
    return inline_[n_++];
  }
  return spill_.emplace_back(e);
}

bool operator==(const PlaceList& a, const PlaceList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

PackRecord::PackRecord(const PackRecord& o)
    : size_class(o.size_class),
      folder(o.folder),
      writer(o.writer),
      map_seq(o.map_seq),
      stamp(o.stamp),
      places(o.places),
      member_events(o.member_events ? std::make_unique<std::vector<MemberEvent>>(*o.member_events) : nullptr) {}

PackRecord& PackRecord::operator=(const PackRecord& o) {
  if (this != &o) *this = PackRecord(o);
  return *this;
}

PackPlace& PackRecord::place_mut(uint16_t storage) {
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i].storage == storage) return places[i].place;
  return places.push_back({storage, {}}).place;
}

const PackPlace* PackRecord::place(uint16_t storage) const {
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i].storage == storage) return &places[i].place;
  return nullptr;
}

bool operator==(const PackRecord& a, const PackRecord& b) {
  bool members_equal = (!a.member_events && !b.member_events) ||
                       (a.member_events && b.member_events && *a.member_events == *b.member_events);
  return members_equal && a.size_class == b.size_class && a.folder == b.folder && a.writer == b.writer &&
         a.map_seq == b.map_seq && a.stamp == b.stamp && a.places == b.places;
}

// --- the pack table: open addressing over positions in the entry list ---

size_t PackTable::slot_of(const Hash32& pack) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash_bytes(pack.data(), 4) & mask;; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0 || entries_[s - 1].first == pack) return i;
  }
}

// The load stays at most one half.
void PackTable::rehash(size_t entries) {
  size_t want = 16;
  while (want < entries * 2) want *= 2;
  if (want <= slots_.size()) return;
  slots_.assign(want, 0);
  for (size_t e = 0; e < entries_.size(); ++e) slots_[slot_of(entries_[e].first)] = static_cast<uint32_t>(e + 1);
}

void PackTable::reserve(size_t n) { rehash(n); }

const PackRecord* PackTable::find(const Hash32& pack) const {
  if (slots_.empty()) return nullptr;
  uint32_t s = slots_[slot_of(pack)];
  return s == 0 ? nullptr : &entries_[s - 1].second;
}

PackRecord* PackTable::find(const Hash32& pack) {
  return const_cast<PackRecord*>(static_cast<const PackTable&>(*this).find(pack));
}

PackRecord& PackTable::get_or_add(const Hash32& pack) {
  if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<size_t>(8, entries_.size() * 2));
  size_t i = slot_of(pack);
  if (slots_[i] != 0) return entries_[slots_[i] - 1].second;
  entries_.emplace_back(pack, PackRecord{});
  slots_[i] = static_cast<uint32_t>(entries_.size());
  return entries_.back().second;
}

bool operator==(const PackTable& a, const PackTable& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, rec] : a.entries_) {
    const PackRecord* other = b.find(id);
    if (!other || !(*other == rec)) return false;
  }
  return true;
}

// --- index tables ---

namespace {

template <typename Index, typename Map, typename List, typename Key>
std::optional<Index> intern(Map& index, List& list, const Key& key, size_t capacity) {
  if (auto it = index.find(key); it != index.end()) return it->second;
  if (list.size() >= capacity) return std::nullopt;
  auto i = static_cast<Index>(list.size());
  list.emplace_back(key);
  index.emplace(list.back(), i);
  return i;
}

template <typename Index, typename Map, typename Key>
std::optional<Index> lookup(const Map& index, const Key& key) {
  if (auto it = index.find(key); it != index.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> Tables::dev(const Id16& device) {
  return intern<uint16_t>(dev_index_, devices_, device, kMaxDevices);
}
std::optional<uint32_t> Tables::folder(const Id16& folder) {
  return intern<uint32_t>(folder_index_, folders_, folder, kMaxFolders);
}
std::optional<uint16_t> Tables::storage(std::string_view name) {
  if (auto it = storage_index_.find(name); it != storage_index_.end()) return it->second;
  return intern<uint16_t>(storage_index_, storages_, std::string(name), kMaxStorages);
}
std::optional<uint16_t> Tables::find_dev(const Id16& device) const { return lookup<uint16_t>(dev_index_, device); }
std::optional<uint32_t> Tables::find_folder(const Id16& folder) const {
  return lookup<uint32_t>(folder_index_, folder);
}
std::optional<uint16_t> Tables::find_storage(std::string_view name) const {
  return lookup<uint16_t>(storage_index_, name);
}

Tables Tables::from_lists(std::vector<Id16> devices, std::vector<Id16> folders, std::vector<std::string> storages) {
  Tables t;
  if (devices.size() > kMaxDevices) devices.resize(kMaxDevices);
  if (folders.size() > kMaxFolders) folders.resize(kMaxFolders);
  if (storages.size() > kMaxStorages) storages.resize(kMaxStorages);
  t.devices_ = std::move(devices);
  t.folders_ = std::move(folders);
  t.storages_ = std::move(storages);
  // emplace keeps the first position of an element that occurs twice.
  for (size_t i = 0; i < t.devices_.size(); ++i) t.dev_index_.emplace(t.devices_[i], static_cast<uint16_t>(i));
  for (size_t i = 0; i < t.folders_.size(); ++i) t.folder_index_.emplace(t.folders_[i], static_cast<uint32_t>(i));
  for (size_t i = 0; i < t.storages_.size(); ++i)
    t.storage_index_.emplace(t.storages_[i], static_cast<uint16_t>(i));
  return t;
}

// --- mutators ---

void add_dev(uint64_t& mask, ExtraMarks& extra, const MarkKey& key, uint16_t dev) {
  if (dev < 64) {
    mask |= uint64_t{1} << dev;
    return;
  }
  extra[key].insert(dev);
}

uint64_t& mask_of(PackPlace& place, uint8_t mark) {
  return mark == kMarkStored ? place.stored_by : mark == kMarkVerified ? place.verified_by : place.dropped_by;
}

uint64_t mask_of(const PackPlace& place, uint8_t mark) { return mask_of(const_cast<PackPlace&>(place), mark); }

void mark_dev(PackPlace& place, ExtraMarks& extra, const MarkKey& key, uint16_t dev, uint64_t clock, uint32_t time) {
  add_dev(mask_of(place, key.mark), extra, key, dev);
  if (key.mark == kMarkStored) {
    place.stored_at = std::max(place.stored_at, clock);
    place.stored_utc = std::max(place.stored_utc, time);
  } else if (key.mark == kMarkVerified) {
    place.verified_at = std::max(place.verified_at, clock);
    place.verified_utc = std::max(place.verified_utc, time);
  } else {
    place.dropped_at = std::max(place.dropped_at, clock);
  }
}

EventStamp full_stamp(const PackStamp& stamp, const Tables& tables) {
  const Id16* id = tables.device_at(stamp.dev);
  return {stamp.clock, id ? *id : Id16{}, stamp.seq, stamp.index};
}

void sort_member_events(std::vector<MemberEvent>& events) {
  auto key = [](const MemberEvent& e) {
    return std::tuple(e.kind, e.storage, e.folder, e.size_class, e.map_seq, e.stamp.clock, e.stamp.seq, e.stamp.index,
                      e.stamp.dev, e.time);
  };
  std::sort(events.begin(), events.end(), [&](const MemberEvent& a, const MemberEvent& b) { return key(a) < key(b); });
  events.erase(std::unique(events.begin(), events.end()), events.end());
}

bool LedgerView::mark_place(const PackOn& on, uint8_t mark, uint64_t clock, uint16_t dev, uint32_t time) {
  auto storage = tables.storage(on.storage);
  if (!storage) return false;
  PackPlace& place = packs.get_or_add(on.pack).place_mut(*storage);
  mark_dev(place, extra_marks, {on.pack, *storage, mark}, dev, clock, time);
  return true;
}

std::optional<StreamBase> Stream::base_record() const {
  for (auto it = announced.rbegin(); it != announced.rend(); ++it)
    if (it->second.base == it->first) return StreamBase{it->second.body_hash, it->first, it->second.parts};
  return std::nullopt;
}

}  // namespace brimlo::ledger3
