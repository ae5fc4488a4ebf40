// The view in the compact binary encoding. Checkpoints carry it between
// devices, so this is a shared format: fields in declared order, ordered maps
// and sets in key order, packs in table order. Decoding reads bytes from other
// devices: every count is checked against the bytes that remain (at the least
// an element can take) before anything is reserved.
#include "core/record/compact.h"
#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

namespace {

using compact::Reader;
using compact::Writer;

// The fewest bytes each element can take in the encoding.
constexpr size_t kMinStamp = 4;
constexpr size_t kMinEventStamp = 3 + 16;
constexpr size_t kMinPlace = 1 + 8;
constexpr size_t kMinMember = 5 + kMinStamp + 1;
constexpr size_t kMinPack = 32 + 4 + kMinStamp + 2;
constexpr size_t kMinAnnounced = 1 + 4 + 32;
constexpr size_t kMinStream = 33 + 2;
constexpr size_t kMinExtra = 32 + 1 + 1 + 1;
constexpr size_t kMinSnapshot = 16 + 16 + 1 + 7;

void put_stamp(Writer& w, const PackStamp& s) {
  w.u64(s.clock);
  w.u64(s.seq);
  w.u32(s.index);
  w.u16(s.dev);
}

Result<PackStamp> get_stamp(Reader& r) {
  PackStamp s;
  s.clock = BRIMLO_TRY(r.u64());
  s.seq = BRIMLO_TRY(r.u64());
  s.index = BRIMLO_TRY(r.u32());
  s.dev = BRIMLO_TRY(r.u16());
  return s;
}

void put_event_stamp(Writer& w, const EventStamp& s) {
  w.u64(s.clock);
  w.raw(s.device);
  w.u64(s.seq);
  w.u32(s.index);
}

Result<EventStamp> get_event_stamp(Reader& r) {
  EventStamp s;
  s.clock = BRIMLO_TRY(r.u64());
  s.device = BRIMLO_TRY(r.array<16>());
  s.seq = BRIMLO_TRY(r.u64());
  s.index = BRIMLO_TRY(r.u32());
  return s;
}

void put_record(Writer& w, const PackRecord& p) {
  w.u8(p.size_class);
  w.u32(p.folder);
  w.u16(p.writer);
  w.u64(p.map_seq);
  put_stamp(w, p.stamp);
  w.length(p.places.size());
  p.places.for_each([&](const PlaceList::Entry& e) {
    const PackPlace& x = e.place;
    w.u16(e.storage);
    for (uint64_t v : {x.stored_by, x.verified_by, x.dropped_by, x.stored_at, x.verified_at, x.dropped_at}) w.u64(v);
    w.u32(x.stored_utc);
    w.u32(x.verified_utc);
  });
  w.option(p.member_events != nullptr);
  if (!p.member_events) return;
  w.length(p.member_events->size());
  for (const MemberEvent& m : *p.member_events) {
    w.u16(m.kind);
    w.u16(m.storage);
    w.u32(m.folder);
    w.u8(m.size_class);
    w.u64(m.map_seq);
    put_stamp(w, m.stamp);
    w.u32(m.time);
  }
}

Result<PackRecord> get_record(Reader& r) {
  PackRecord p;
  p.size_class = BRIMLO_TRY(r.u8());
  p.folder = BRIMLO_TRY(r.u32());
  p.writer = BRIMLO_TRY(r.u16());
  p.map_seq = BRIMLO_TRY(r.u64());
  p.stamp = BRIMLO_TRY(get_stamp(r));
  const uint64_t places = BRIMLO_TRY(r.length(kMinPlace));
  p.places.reserve(places);
  for (uint64_t i = 0; i < places; ++i) {
    PlaceList::Entry e;
    e.storage = BRIMLO_TRY(r.u16());
    PackPlace& x = e.place;
    for (uint64_t* v : {&x.stored_by, &x.verified_by, &x.dropped_by, &x.stored_at, &x.verified_at, &x.dropped_at})
      *v = BRIMLO_TRY(r.u64());
    x.stored_utc = BRIMLO_TRY(r.u32());
    x.verified_utc = BRIMLO_TRY(r.u32());
    // Kept as written, a repeated storage included: the record's order is part of the format.
    p.places.push_back(e);
  }
  if (BRIMLO_TRY(r.option())) {
    const uint64_t n = BRIMLO_TRY(r.length(kMinMember));
    auto members = std::make_unique<std::vector<MemberEvent>>();
    members->reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      MemberEvent m;
      m.kind = BRIMLO_TRY(r.u16());
      m.storage = BRIMLO_TRY(r.u16());
      m.folder = BRIMLO_TRY(r.u32());
      m.size_class = BRIMLO_TRY(r.u8());
      m.map_seq = BRIMLO_TRY(r.u64());
      m.stamp = BRIMLO_TRY(get_stamp(r));
      m.time = BRIMLO_TRY(r.u32());
      members->push_back(m);
    }
    p.member_events = std::move(members);
  }
  return p;
}

void put_stream(Writer& w, const Stream& s) {
  w.length(s.announced.size());
  for (const auto& [seq, a] : s.announced) {
    w.u64(seq);
    w.u64(a.base);
    w.u16(a.parts);
    w.raw(a.body_hash);
    w.u64(a.size);
    w.u64(a.at);
  }
  w.u64(s.base);
}

Result<Stream> get_stream(Reader& r) {
  Stream s;
  const uint64_t n = BRIMLO_TRY(r.length(kMinAnnounced));
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t seq = BRIMLO_TRY(r.u64());
    Announced a;
    a.base = BRIMLO_TRY(r.u64());
    a.parts = BRIMLO_TRY(r.u16());
    a.body_hash = BRIMLO_TRY(r.array<32>());
    a.size = BRIMLO_TRY(r.u64());
    a.at = BRIMLO_TRY(r.u64());
    s.announced.insert_or_assign(seq, a);
  }
  s.base = BRIMLO_TRY(r.u64());
  return s;
}

void put_ids(Writer& w, const auto& ids) {
  w.length(ids.size());
  for (const Id16& id : ids) w.raw(id);
}

Result<std::vector<Id16>> get_id_list(Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(16));
  std::vector<Id16> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(BRIMLO_TRY(r.array<16>()));
  return out;
}

Result<std::set<Id16>> get_id_set(Reader& r) {
  auto list = BRIMLO_TRY(get_id_list(r));
  return std::set<Id16>(list.begin(), list.end());
}

void put_acks(Writer& w, const AckMap& acks) {
  w.length(acks.size());
  for (const auto& [id, seq] : acks) {
    w.raw(id);
    w.u64(seq);
  }
}

Result<AckMap> get_acks(Reader& r) {
  AckMap out;
  const uint64_t n = BRIMLO_TRY(r.length(17));
  for (uint64_t i = 0; i < n; ++i) {
    const Id16 id = BRIMLO_TRY(r.array<16>());
    out.insert_or_assign(id, BRIMLO_TRY(r.u64()));
  }
  return out;
}

void put_stream_key(Writer& w, const StreamKey& k) {
  w.u8(k.kind);
  w.raw(k.scope);
  w.raw(k.device);
}

Result<StreamKey> get_stream_key(Reader& r) {
  StreamKey k;
  k.kind = BRIMLO_TRY(r.u8());
  k.scope = BRIMLO_TRY(r.array<16>());
  k.device = BRIMLO_TRY(r.array<16>());
  return k;
}

void put_snapshot(Writer& w, const SnapshotRecord& s) {
  w.boolean(s.taken);
  w.i64(s.taken_utc);
  w.i64(s.expires_utc);
  w.u64(s.files);
  w.u64(s.bytes);
  w.boolean(s.expired);
  w.option(s.stamp.has_value());
  if (s.stamp) put_event_stamp(w, *s.stamp);
}

Result<SnapshotRecord> get_snapshot(Reader& r) {
  SnapshotRecord s;
  s.taken = BRIMLO_TRY(r.boolean());
  s.taken_utc = BRIMLO_TRY(r.i64());
  s.expires_utc = BRIMLO_TRY(r.i64());
  s.files = BRIMLO_TRY(r.u64());
  s.bytes = BRIMLO_TRY(r.u64());
  s.expired = BRIMLO_TRY(r.boolean());
  if (BRIMLO_TRY(r.option())) s.stamp = BRIMLO_TRY(get_event_stamp(r));
  return s;
}

Result<Tables> get_tables(Reader& r) {
  auto devices = BRIMLO_TRY(get_id_list(r));
  auto folders = BRIMLO_TRY(get_id_list(r));
  const uint64_t n = BRIMLO_TRY(r.length(1));
  std::vector<std::string> storages;
  storages.reserve(n);
  for (uint64_t i = 0; i < n; ++i) storages.push_back(BRIMLO_TRY(r.text()));
  return Tables::from_lists(std::move(devices), std::move(folders), std::move(storages));
}

}  // namespace

void LedgerView::encode(Writer& w) const {
  w.length(packs.size());
  for (const auto& [id, rec] : packs) {
    w.raw(id);
    put_record(w, rec);
  }
  w.length(streams.size());
  for (const auto& [key, stream] : streams) {
    put_stream_key(w, key);
    put_stream(w, stream);
  }
  put_ids(w, tables.devices());
  put_ids(w, tables.folders());
  w.length(tables.storages().size());
  for (const auto& s : tables.storages()) w.text(s);
  w.length(extra_marks.size());
  for (const auto& [key, devs] : extra_marks) {
    w.raw(key.pack);
    w.u16(key.storage);
    w.u8(key.mark);
    w.length(devs.size());
    for (uint16_t d : devs) w.u16(d);
  }
  w.length(device_names.size());
  for (const auto& [id, name] : device_names) {
    w.raw(id);
    w.text(name);
  }
  w.length(name_stamps.size());
  for (const auto& [id, stamp] : name_stamps) {
    w.raw(id);
    put_event_stamp(w, stamp);
  }
  put_ids(w, folders);
  w.u64(max_clock);
  w.length(retired.size());
  for (const auto& [name, clock] : retired) {
    w.text(name);
    w.u64(clock);
  }
  w.u64(batches);
  w.length(vault_acks.size());
  for (const auto& [id, acks] : vault_acks) {
    w.raw(id);
    put_acks(w, acks);
  }
  w.length(folder_acks.size());
  for (const auto& [key, acks] : folder_acks) {
    w.raw(key.first);
    w.raw(key.second);
    put_acks(w, acks);
  }
  put_ids(w, forked);
  w.length(conflicts.size());
  for (const auto& [key, seq] : conflicts) {
    put_stream_key(w, key);
    w.u64(seq);
  }
  w.length(snapshots.size());
  for (const auto& [key, snap] : snapshots) {
    w.raw(key.backup);
    w.raw(key.device);
    w.u64(key.seq);
    put_snapshot(w, snap);
  }
  put_ids(w, backups_stopped);
  w.u64(events_refused);
  w.u64(events_unknown);
  w.u64(spare_count);
  w.boolean(finished);
}

std::vector<uint8_t> LedgerView::to_compact() const {
  Writer w;
  // Most of a large view is its packs: about 40 bytes each and 20 per place.
  size_t places = 0;
  for (const auto& [id, rec] : packs) places += rec.places.size();
  w.reserve(64 + packs.size() * 48 + places * 24);
  encode(w);
  return w.take();
}

Result<LedgerView> LedgerView::decode(Reader& r) {
  LedgerView v;
  const uint64_t packs = BRIMLO_TRY(r.length(kMinPack));
  v.packs.reserve(packs);
  for (uint64_t i = 0; i < packs; ++i) {
    const Hash32 id = BRIMLO_TRY(r.array<32>());
    v.packs.get_or_add(id) = BRIMLO_TRY(get_record(r));
  }
  const uint64_t streams = BRIMLO_TRY(r.length(kMinStream));
  for (uint64_t i = 0; i < streams; ++i) {
    const StreamKey key = BRIMLO_TRY(get_stream_key(r));
    v.streams.insert_or_assign(key, BRIMLO_TRY(get_stream(r)));
  }
  v.tables = BRIMLO_TRY(get_tables(r));
  const uint64_t extra = BRIMLO_TRY(r.length(kMinExtra));
  for (uint64_t i = 0; i < extra; ++i) {
    MarkKey key;
    key.pack = BRIMLO_TRY(r.array<32>());
    key.storage = BRIMLO_TRY(r.u16());
    key.mark = BRIMLO_TRY(r.u8());
    std::set<uint16_t> devs;
    const uint64_t n = BRIMLO_TRY(r.length(1));
    for (uint64_t j = 0; j < n; ++j) devs.insert(BRIMLO_TRY(r.u16()));
    v.extra_marks.insert_or_assign(key, std::move(devs));
  }
  const uint64_t names = BRIMLO_TRY(r.length(17));
  for (uint64_t i = 0; i < names; ++i) {
    const Id16 id = BRIMLO_TRY(r.array<16>());
    v.device_names.insert_or_assign(id, BRIMLO_TRY(r.text()));
  }
  const uint64_t stamps = BRIMLO_TRY(r.length(16 + kMinEventStamp));
  for (uint64_t i = 0; i < stamps; ++i) {
    const Id16 id = BRIMLO_TRY(r.array<16>());
    v.name_stamps.insert_or_assign(id, BRIMLO_TRY(get_event_stamp(r)));
  }
  v.folders = BRIMLO_TRY(get_id_set(r));
  v.max_clock = BRIMLO_TRY(r.u64());
  const uint64_t retired = BRIMLO_TRY(r.length(2));
  for (uint64_t i = 0; i < retired; ++i) {
    std::string name = BRIMLO_TRY(r.text());
    v.retired.insert_or_assign(std::move(name), BRIMLO_TRY(r.u64()));
  }
  v.batches = BRIMLO_TRY(r.u64());
  const uint64_t vault_acks = BRIMLO_TRY(r.length(17));
  for (uint64_t i = 0; i < vault_acks; ++i) {
    const Id16 id = BRIMLO_TRY(r.array<16>());
    v.vault_acks.insert_or_assign(id, BRIMLO_TRY(get_acks(r)));
  }
  const uint64_t folder_acks = BRIMLO_TRY(r.length(33));
  for (uint64_t i = 0; i < folder_acks; ++i) {
    const Id16 folder = BRIMLO_TRY(r.array<16>());
    const Id16 device = BRIMLO_TRY(r.array<16>());
    v.folder_acks.insert_or_assign({folder, device}, BRIMLO_TRY(get_acks(r)));
  }
  v.forked = BRIMLO_TRY(get_id_set(r));
  const uint64_t conflicts = BRIMLO_TRY(r.length(34));
  for (uint64_t i = 0; i < conflicts; ++i) {
    const StreamKey key = BRIMLO_TRY(get_stream_key(r));
    v.conflicts.insert({key, BRIMLO_TRY(r.u64())});
  }
  const uint64_t snapshots = BRIMLO_TRY(r.length(kMinSnapshot));
  for (uint64_t i = 0; i < snapshots; ++i) {
    SnapshotKey key;
    key.backup = BRIMLO_TRY(r.array<16>());
    key.device = BRIMLO_TRY(r.array<16>());
    key.seq = BRIMLO_TRY(r.u64());
    v.snapshots.insert_or_assign(key, BRIMLO_TRY(get_snapshot(r)));
  }
  v.backups_stopped = BRIMLO_TRY(get_id_set(r));
  v.events_refused = BRIMLO_TRY(r.u64());
  v.events_unknown = BRIMLO_TRY(r.u64());
  v.spare_count = BRIMLO_TRY(r.u64());
  v.finished = BRIMLO_TRY(r.boolean());
  return v;
}

}  // namespace brimlo::ledger3
