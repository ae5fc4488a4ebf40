// Encoding and decoding of the small shared records; their checks are in records3_check.cpp.
#include "core/records3.h"

namespace brimlo::records3 {
namespace {

void texts(compact::Writer& w, const std::vector<std::string>& list) {
  w.length(list.size());
  for (const auto& t : list) w.text(t);
}

Result<std::vector<std::string>> texts(compact::Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(1));
  std::vector<std::string> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(BRIMLO_TRY(r.text()));
  return out;
}

void pairs(compact::Writer& w, const TextPairs& list) {
  w.length(list.size());
  for (const auto& [a, b] : list) {
    w.text(a);
    w.text(b);
  }
}

Result<TextPairs> pairs(compact::Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(2));
  TextPairs out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string a = BRIMLO_TRY(r.text());
    out.emplace_back(std::move(a), BRIMLO_TRY(r.text()));
  }
  return out;
}

void encode_policy(compact::Writer& w, const PolicyWire& p) {
  w.u32(p.min_copies);
  w.length(p.min_per_place.size());
  for (const auto& [place, n] : p.min_per_place) {
    w.text(place);
    w.u32(n);
  }
  w.option(p.verified_within_days.has_value());
  if (p.verified_within_days) w.u32(*p.verified_within_days);
}

Result<PolicyWire> decode_policy(compact::Reader& r) {
  PolicyWire p;
  p.min_copies = BRIMLO_TRY(r.u32());
  const uint64_t n = BRIMLO_TRY(r.length(2));
  p.min_per_place.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string place = BRIMLO_TRY(r.text());
    p.min_per_place.emplace_back(std::move(place), BRIMLO_TRY(r.u32()));
  }
  if (BRIMLO_TRY(r.option())) p.verified_within_days = BRIMLO_TRY(r.u32());
  return p;
}

}  // namespace

Placement PlacementBody::placement() const {
  Placement p;
  p.storages = storages;
  for (const auto& [name, id] : storage_ids) p.storage_ids.insert_or_assign(name, id);
  p.places = places;
  return p;
}

void PlacementBody::encode(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.u64(lamport);
  w.i64(created_utc);
  texts(w, storages);
  pairs(w, storage_ids);
  texts(w, places);
}

Result<PlacementBody> PlacementBody::decode(compact::Reader& r) {
  PlacementBody b;
  b.folder = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.lamport = BRIMLO_TRY(r.u64());
  b.created_utc = BRIMLO_TRY(r.i64());
  b.storages = BRIMLO_TRY(texts(r));
  b.storage_ids = BRIMLO_TRY(pairs(r));
  b.places = BRIMLO_TRY(texts(r));
  return b;
}

PolicyWire PolicyWire::from(const Policy& p) {
  return PolicyWire{p.min_copies, {p.min_per_place.begin(), p.min_per_place.end()}, p.verified_within_days};
}

Policy PolicyWire::policy() const {
  Policy p;
  p.min_copies = min_copies;
  // A place named twice keeps its later value.
  for (const auto& [place, n] : min_per_place) p.min_per_place.insert_or_assign(place, n);
  p.verified_within_days = verified_within_days;
  return p;
}

void PolicyBody::encode(compact::Writer& w) const {
  w.raw(device);
  w.u64(seq);
  w.length(entries.size());
  for (const auto& [folder, e] : entries) {
    w.raw(folder);
    w.option(e.policy.has_value());
    if (e.policy) encode_policy(w, *e.policy);
    w.i64(e.updated_utc);
    w.u64(e.lamport);
  }
}

Result<PolicyBody> PolicyBody::decode(compact::Reader& r) {
  PolicyBody b;
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  const uint64_t n = BRIMLO_TRY(r.length(19));
  b.entries.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Id16 folder = BRIMLO_TRY(r.array<16>());
    PolicyEntry e;
    if (BRIMLO_TRY(r.option())) e.policy = BRIMLO_TRY(decode_policy(r));
    e.updated_utc = BRIMLO_TRY(r.i64());
    e.lamport = BRIMLO_TRY(r.u64());
    b.entries.emplace_back(folder, std::move(e));
  }
  return b;
}

void StorageNamesBody::encode(compact::Writer& w) const {
  w.raw(device);
  w.u64(seq);
  w.i64(created_utc);
  pairs(w, names);
  w.length(settings.size());
  for (const auto& s : settings) {
    w.text(s.key);
    w.raw(s.by);
    w.i64(s.updated_utc);
    w.bytes(s.settings);
  }
}

Result<StorageNamesBody> StorageNamesBody::decode(compact::Reader& r) {
  StorageNamesBody b;
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.created_utc = BRIMLO_TRY(r.i64());
  b.names = BRIMLO_TRY(pairs(r));
  const uint64_t n = BRIMLO_TRY(r.length(19));
  b.settings.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    StorageSettingsEntry s;
    s.key = BRIMLO_TRY(r.text());
    s.by = BRIMLO_TRY(r.array<16>());
    s.updated_utc = BRIMLO_TRY(r.i64());
    s.settings = BRIMLO_TRY(r.bytes());
    b.settings.push_back(std::move(s));
  }
  return b;
}

void AccessBody::encode(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.i64(created_utc);
  w.length(paths.size());
  for (const auto& [path, utc] : paths) {
    w.text(path);
    w.i64(utc);
  }
}

Result<AccessBody> AccessBody::decode(compact::Reader& r) {
  AccessBody b;
  b.folder = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.created_utc = BRIMLO_TRY(r.i64());
  const uint64_t n = BRIMLO_TRY(r.length(2));
  b.paths.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string path = BRIMLO_TRY(r.text());
    b.paths.emplace_back(std::move(path), BRIMLO_TRY(r.i64()));
  }
  return b;
}

void NotesBody::encode(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.i64(created_utc);
  w.length(entries.size());
  for (const auto& [path, n] : entries) {
    w.text(path);
    w.text(n.analysis);
    texts(w, n.tags);
    w.text(n.content_hash);
    w.optional_text(n.by);
    w.i64(n.analysed_utc);
  }
}

Result<NotesBody> NotesBody::decode(compact::Reader& r) {
  NotesBody b;
  b.folder = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.created_utc = BRIMLO_TRY(r.i64());
  const uint64_t n = BRIMLO_TRY(r.length(6));
  b.entries.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string path = BRIMLO_TRY(r.text());
    NoteWire note;
    note.analysis = BRIMLO_TRY(r.text());
    note.tags = BRIMLO_TRY(texts(r));
    note.content_hash = BRIMLO_TRY(r.text());
    note.by = BRIMLO_TRY(r.optional_text());
    note.analysed_utc = BRIMLO_TRY(r.i64());
    b.entries.emplace_back(std::move(path), std::move(note));
  }
  return b;
}

void ThumbsBody::encode(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.length(thumbnails.size());
  for (const auto& [key, bytes] : thumbnails) {
    w.raw(key);
    w.bytes(bytes);
  }
}

Result<ThumbsBody> ThumbsBody::decode(compact::Reader& r) {
  ThumbsBody b;
  b.folder = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  const uint64_t n = BRIMLO_TRY(r.length(33));
  b.thumbnails.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const Hash32 key = BRIMLO_TRY(r.array<32>());
    b.thumbnails.emplace_back(key, BRIMLO_TRY(r.bytes()));
  }
  return b;
}

}  // namespace brimlo::records3
