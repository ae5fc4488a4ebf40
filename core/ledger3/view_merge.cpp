// Folding one view into another. Each view numbers devices, folders and
// storages in its own tables, so every index of the source is translated into
// the target's numbering, looked up once per merge.
#include <algorithm>

#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

namespace {

// One slot per source index: not looked up yet, no index, or the target's index.
template <typename Index>
class Slots {
 public:
  explicit Slots(size_t n) : slots_(n, kUnknown) {}

  template <typename Lookup>
  std::optional<Index> get(size_t i, Lookup&& lookup) {
    if (i >= slots_.size()) return std::nullopt;
    if (slots_[i] == kUnknown) {
      auto found = lookup(i);
      slots_[i] = found ? static_cast<int64_t>(*found) : kNone;
    }
    if (slots_[i] == kNone) return std::nullopt;
    return static_cast<Index>(slots_[i]);
  }

 private:
  static constexpr int64_t kUnknown = -2, kNone = -1;
  std::vector<int64_t> slots_;
};

class Translation {
 public:
  Translation(const Tables& from, Tables& to)
      : from_(from),
        to_(to),
        devs_(from.devices().size()),
        folders_(from.folders().size()),
        storages_(from.storages().size()) {}

  std::optional<uint16_t> dev(uint16_t i) {
    return devs_.get(i, [&](size_t n) { return to_.dev(from_.devices()[n]); });
  }
  std::optional<uint32_t> folder(uint32_t i) {
    if (i == kNoFolder) return std::nullopt;
    return folders_.get(i, [&](size_t n) { return to_.folder(from_.folders()[n]); });
  }
  std::optional<uint16_t> storage(uint16_t i) {
    return storages_.get(i, [&](size_t n) { return to_.storage(from_.storages()[n]); });
  }

 private:
  const Tables& from_;
  Tables& to_;
  Slots<uint16_t> devs_;
  Slots<uint32_t> folders_;
  Slots<uint16_t> storages_;
};

// A source place with its storage and the devices of its masks translated.
struct PlaceIn {
  uint16_t storage = 0;
  const PackPlace* place = nullptr;
  std::vector<uint16_t> devs[3];  // by mark
};

template <typename K, typename V, typename C>
void max_into(std::map<K, V, C>& to, const std::map<K, V, C>& from) {
  for (const auto& [k, v] : from) {
    auto [it, added] = to.try_emplace(k, v);
    if (!added) it->second = std::max(it->second, v);
  }
}

void merge_pack(LedgerView& target, const LedgerView& source, Translation& tr, const Hash32& id,
                const PackRecord& s) {
  std::optional<uint16_t> writer;
  if (s.stamp.seq != 0) writer = tr.dev(s.writer);
  const std::optional<uint32_t> folder = tr.folder(s.folder);
  const bool can_set_origin = s.has_origin() && writer && folder;

  std::vector<PlaceIn> places;
  places.reserve(s.places.size());
  s.places.for_each([&](const PlaceList::Entry& e) {
    auto storage = tr.storage(e.storage);
    if (!storage) return;
    PlaceIn in{*storage, &e.place, {}};
    for (uint8_t mark = 0; mark < 3; ++mark) {
      const uint64_t mask = mask_of(e.place, mark);
      for (uint16_t bit = 0; bit < 64; ++bit)
        if (mask >> bit & 1)
          if (auto d = tr.dev(bit)) in.devs[mark].push_back(*d);
    }
    places.push_back(std::move(in));
  });

  std::vector<MemberEvent> members;
  if (s.member_events) {
    for (MemberEvent m : *s.member_events) {
      auto storage = tr.storage(m.storage);
      auto f = tr.folder(m.folder);
      auto dev = tr.dev(m.stamp.dev);
      if (!storage || !f || !dev) continue;
      m.storage = *storage;
      m.folder = *f;
      m.stamp.dev = *dev;
      members.push_back(m);
    }
  }

  const bool existed = target.packs.find(id) != nullptr;
  PackRecord& t = target.packs.get_or_add(id);
  const bool wins = can_set_origin && (!existed || !t.has_origin() ||
                                       full_stamp(s.stamp, source.tables) > full_stamp(t.stamp, target.tables));
  if (wins) {
    t.size_class = s.size_class;
    t.folder = *folder;
    t.writer = *writer;
    t.map_seq = s.map_seq;
    t.stamp = s.stamp;
    t.stamp.dev = tr.dev(s.stamp.dev).value_or(*writer);
  } else if (!s.has_origin() && !t.has_origin()) {
    t.size_class = std::max(t.size_class, s.size_class);
  }

  for (const PlaceIn& in : places) {
    PackPlace& p = t.place_mut(in.storage);
    for (uint8_t mark = 0; mark < 3; ++mark)
      for (uint16_t d : in.devs[mark]) add_dev(mask_of(p, mark), target.extra_marks, {id, in.storage, mark}, d);
    p.stored_at = std::max(p.stored_at, in.place->stored_at);
    p.verified_at = std::max(p.verified_at, in.place->verified_at);
    p.dropped_at = std::max(p.dropped_at, in.place->dropped_at);
    p.stored_utc = std::max(p.stored_utc, in.place->stored_utc);
    p.verified_utc = std::max(p.verified_utc, in.place->verified_utc);
  }

  if (!members.empty()) {
    if (!t.member_events) t.member_events = std::make_unique<std::vector<MemberEvent>>();
    t.member_events->insert(t.member_events->end(), members.begin(), members.end());
    sort_member_events(*t.member_events);
  }
}

}  // namespace

void LedgerView::merge(const LedgerView& source) {
  Translation tr(source.tables, tables);

  for (const auto& [id, rec] : source.packs) merge_pack(*this, source, tr, id, rec);

  for (const auto& [key, devs] : source.extra_marks) {
    auto storage = tr.storage(key.storage);
    if (!storage) continue;
    PackPlace& p = packs.get_or_add(key.pack).place_mut(*storage);
    for (uint16_t d : devs)
      if (auto dev = tr.dev(d)) add_dev(mask_of(p, key.mark), extra_marks, {key.pack, *storage, key.mark}, *dev);
  }

  constexpr uint8_t kSnapshotKind = static_cast<uint8_t>(record::Kind::Snapshot);
  for (const auto& [key, stream] : source.streams) {
    if (key.kind != kSnapshotKind && stream.base != 0) {
      Stream& t = streams[key];
      if (t.base < stream.base) {
        t.base = stream.base;
        t.announced.erase(t.announced.begin(), t.announced.lower_bound(stream.base));
        conflicts.erase(conflicts.lower_bound({key, 0}), conflicts.lower_bound({key, stream.base}));
      }
    }
    for (const auto& [seq, a] : stream.announced)
      announce(key.device, a.at, Announcement{key.kind, key.scope, seq, a.base, a.parts, a.body_hash, a.size});
  }

  for (const auto& entry : source.conflicts) {
    const StreamKey& key = entry.first;
    if (key.kind != kSnapshotKind) {
      auto it = streams.find(key);
      if (it != streams.end() && entry.second < it->second.base) continue;
    }
    conflicts.insert(entry);
  }

  for (const auto& [device, stamp] : source.name_stamps) {
    auto name = source.device_names.find(device);
    if (name == source.device_names.end()) continue;
    auto held = name_stamps.find(device);
    if (held != name_stamps.end() && !(held->second < stamp)) continue;
    device_names[device] = name->second;
    name_stamps[device] = stamp;
  }

  folders.insert(source.folders.begin(), source.folders.end());
  max_clock = std::max(max_clock, source.max_clock);
  max_into(retired, source.retired);
  batches += source.batches;
  for (const auto& [by, acks] : source.vault_acks) max_into(vault_acks[by], acks);
  for (const auto& [by, acks] : source.folder_acks) max_into(folder_acks[by], acks);
  forked.insert(source.forked.begin(), source.forked.end());

  for (const auto& [key, s] : source.snapshots) {
    SnapshotRecord& t = snapshots[key];
    if (s.taken && s.stamp && (!t.stamp || *t.stamp < *s.stamp)) {
      t.taken = true;
      t.taken_utc = s.taken_utc;
      t.expires_utc = s.expires_utc;
      t.files = s.files;
      t.bytes = s.bytes;
      t.stamp = s.stamp;
    }
    t.expired = t.expired || s.expired;
  }

  backups_stopped.insert(source.backups_stopped.begin(), source.backups_stopped.end());
  events_refused += source.events_refused;
  events_unknown += source.events_unknown;
  spare_count += source.spare_count;
  finished = finished || source.finished;
}

}  // namespace brimlo::ledger3
