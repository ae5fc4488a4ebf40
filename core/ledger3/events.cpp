#include "core/ledger3/events.h"

#include "core/record/compact.h"

namespace brimlo::ledger3 {

namespace {

// Event bodies, field by field in declaration order.
void put(compact::Writer& w, const DeviceEnrolled& e) { w.text(e.name); }
void put(compact::Writer& w, const FolderAdded& e) { w.raw(e.folder); }
void put(compact::Writer& w, const PackStored& e) {
  w.text(e.storage);
  w.raw(e.pack);
  w.u8(e.size_class);
  w.raw(e.folder);
  w.u64(e.map_seq);
}
void put(compact::Writer& w, const PackOn& e) {
  w.text(e.storage);
  w.raw(e.pack);
}
void put(compact::Writer& w, const Announcement& e) {
  w.u8(e.kind);
  w.raw(e.scope);
  w.u64(e.seq);
  w.u64(e.base);
  w.u16(e.parts);
  w.raw(e.body_hash);
  w.u64(e.size);
}
void put(compact::Writer& w, const StorageRetired& e) { w.text(e.storage); }
void put(compact::Writer& w, const SnapshotTaken& e) {
  w.raw(e.backup);
  w.u64(e.seq);
  w.i64(e.taken_utc);
  w.i64(e.expires_utc);
  w.u64(e.files);
  w.u64(e.bytes);
}
void put(compact::Writer& w, const SnapshotExpired& e) {
  w.raw(e.backup);
  w.raw(e.device);
  w.u64(e.seq);
}
void put(compact::Writer& w, const BackupStopped& e) { w.raw(e.backup); }

bool storage_ok(const std::string& s) { return !s.empty() && s.size() <= 64; }

Status get(compact::Reader& r, DeviceEnrolled& e) {
  e.name = BRIMLO_TRY(r.text());
  if (e.name.size() > 128) return Error("name too long");
  return {};
}
Status get(compact::Reader& r, FolderAdded& e) {
  e.folder = BRIMLO_TRY(r.array<16>());
  return {};
}
Status get(compact::Reader& r, PackStored& e) {
  e.storage = BRIMLO_TRY(r.text());
  e.pack = BRIMLO_TRY(r.array<32>());
  e.size_class = BRIMLO_TRY(r.u8());
  e.folder = BRIMLO_TRY(r.array<16>());
  e.map_seq = BRIMLO_TRY(r.u64());
  if (!storage_ok(e.storage) || e.size_class > 5) return Error("out of range");
  return {};
}
Status get(compact::Reader& r, PackOn& e) {
  e.storage = BRIMLO_TRY(r.text());
  e.pack = BRIMLO_TRY(r.array<32>());
  if (!storage_ok(e.storage)) return Error("out of range");
  return {};
}
Status get(compact::Reader& r, Announcement& e) {
  e.kind = BRIMLO_TRY(r.u8());
  e.scope = BRIMLO_TRY(r.array<16>());
  e.seq = BRIMLO_TRY(r.u64());
  e.base = BRIMLO_TRY(r.u64());
  e.parts = BRIMLO_TRY(r.u16());
  e.body_hash = BRIMLO_TRY(r.array<32>());
  e.size = BRIMLO_TRY(r.u64());
  if (e.kind < 1 || e.kind > 4 || e.seq == 0 || e.base == 0 || e.base > e.seq || e.parts < 1 || e.parts > 1024)
    return Error("out of range");
  return {};
}
Status get(compact::Reader& r, StorageRetired& e) {
  e.storage = BRIMLO_TRY(r.text());
  if (!storage_ok(e.storage)) return Error("out of range");
  return {};
}
Status get(compact::Reader& r, SnapshotTaken& e) {
  e.backup = BRIMLO_TRY(r.array<16>());
  e.seq = BRIMLO_TRY(r.u64());
  e.taken_utc = BRIMLO_TRY(r.i64());
  e.expires_utc = BRIMLO_TRY(r.i64());
  e.files = BRIMLO_TRY(r.u64());
  e.bytes = BRIMLO_TRY(r.u64());
  return {};
}
Status get(compact::Reader& r, SnapshotExpired& e) {
  e.backup = BRIMLO_TRY(r.array<16>());
  e.device = BRIMLO_TRY(r.array<16>());
  e.seq = BRIMLO_TRY(r.u64());
  return {};
}
Status get(compact::Reader& r, BackupStopped& e) {
  e.backup = BRIMLO_TRY(r.array<16>());
  return {};
}

template <size_t I = 0>
bool decode_as(size_t index, compact::Reader& r, Event& out) {
  using V = decltype(Event::v);
  if constexpr (I < std::variant_size_v<V>) {
    if (index != I) return decode_as<I + 1>(index, r, out);
    std::variant_alternative_t<I, V> e;
    if (!get(r, e).ok()) return false;
    out.v = std::move(e);
    return true;
  } else {
    return false;
  }
}

Error too_many(size_t n) { return Error::fmt("a batch of {} events is over {}", n, kMaxBatchEvents); }

}  // namespace

RawEvent Event::to_raw() const {
  compact::Writer w;
  std::visit([&](const auto& e) { put(w, e); }, v);
  return RawEvent{tag(), w.take()};
}

DecodedEvent RawEvent::decode() const {
  if (tag < 1 || tag > std::variant_size_v<decltype(Event::v)>) return {EventFate::Unknown, std::nullopt};
  compact::Reader r(body);
  Event e;
  if (!decode_as(tag - 1u, r, e)) return {EventFate::Malformed, std::nullopt};
  return {EventFate::Decoded, std::move(e)};
}

Result<std::vector<uint8_t>> Batch::to_compact() const {
  if (events.size() > kMaxBatchEvents) return too_many(events.size());
  compact::Writer w;
  w.raw(device);
  w.u64(seq);
  w.raw(prev);
  w.u64(clock);
  w.i64(time_utc);
  w.length(seen.size());
  for (const auto& [dev, s] : seen) {
    w.raw(dev);
    w.u64(s);
  }
  w.length(events.size());
  for (const auto& e : events) {
    w.u16(e.tag);
    w.bytes(e.body);
  }
  return w.take();
}

Result<Batch> Batch::from_compact(std::span<const uint8_t> bytes) {
  compact::Reader r(bytes);
  Batch b;
  auto fields = [&]() -> Status {
    b.device = BRIMLO_TRY(r.array<16>());
    b.seq = BRIMLO_TRY(r.u64());
    b.prev = BRIMLO_TRY(r.array<32>());
    b.clock = BRIMLO_TRY(r.u64());
    b.time_utc = BRIMLO_TRY(r.i64());
    const uint64_t seen = BRIMLO_TRY(r.length(17));
    b.seen.reserve(seen);
    for (uint64_t i = 0; i < seen; ++i) {
      Id16 dev = BRIMLO_TRY(r.array<16>());
      b.seen.emplace_back(dev, BRIMLO_TRY(r.u64()));
    }
    return {};
  };
  if (auto st = fields(); !st.ok()) return std::move(st).error().context("batch body");
  auto count = r.length(2);
  if (!count.ok()) return std::move(count).error().context("batch body");
  if (*count > kMaxBatchEvents) return too_many(*count);
  b.events.reserve(*count);
  auto events = [&]() -> Status {
    for (uint64_t i = 0; i < *count; ++i) {
      RawEvent e;
      e.tag = BRIMLO_TRY(r.u16());
      e.body = BRIMLO_TRY(r.bytes());
      b.events.push_back(std::move(e));
    }
    return {};
  };
  if (auto st = events(); !st.ok()) return std::move(st).error().context("batch body");
  return b;
}

DecodedBatch Batch::decoded() const {
  DecodedBatch out;
  for (size_t i = 0; i < events.size(); ++i) {
    DecodedEvent d = events[i].decode();
    switch (d.fate) {
      case EventFate::Decoded: out.events.emplace_back(static_cast<uint32_t>(i), std::move(*d.event)); break;
      case EventFate::Unknown: ++out.unknown; break;
      case EventFate::Malformed: ++out.malformed; break;
    }
  }
  return out;
}

std::vector<std::vector<RawEvent>> split_events(std::vector<RawEvent> events) {
  constexpr uint64_t kMaxBytes = 0xF00000;
  std::vector<std::vector<RawEvent>> groups(1);
  uint64_t total = 0;
  for (auto& e : events) {
    const uint64_t cost = e.body.size() + 8;
    total += cost;
    auto& cur = groups.back();
    if (!cur.empty() && (cur.size() >= kMaxBatchEvents || total > kMaxBytes)) {
      groups.emplace_back();
      total = cost;
    }
    groups.back().push_back(std::move(e));
  }
  return groups;
}

}  // namespace brimlo::ledger3
