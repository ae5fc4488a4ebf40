// Building, encoding and decoding manifest bodies. The checks are in record_check.cpp.
#include "core/manifest3/record.h"

#include <algorithm>

#include "core/quoted.h"

namespace brimlo::manifest3 {
namespace {

// The fewest encoded bytes of each element, so that a count can be checked
// against the remaining bytes before anything is reserved.
constexpr size_t kMinChunkBytes = 66;
constexpr size_t kMinPairBytes = 2;

void encode_meta(compact::Writer& w, const WireMeta& m) {
  w.u8(m.v);
  w.option(m.mode.has_value());
  if (m.mode) w.u32(*m.mode);
  w.optional_text(m.symlink);
  w.option(m.xattrs.has_value());
  if (m.xattrs) {
    w.length(m.xattrs->size());
    for (const auto& [name, value] : *m.xattrs) {
      w.text(name);
      w.text(value);
    }
  }
  w.option(m.owner.has_value());
  if (m.owner) {
    w.u32(m.owner->uid);
    w.u32(m.owner->gid);
    w.optional_text(m.owner->user);
    w.optional_text(m.owner->group);
  }
}

Result<WireMeta> decode_meta(compact::Reader& r) {
  WireMeta m;
  m.v = BRIMLO_TRY(r.u8());
  if (BRIMLO_TRY(r.option())) m.mode = BRIMLO_TRY(r.u32());
  m.symlink = BRIMLO_TRY(r.optional_text());
  if (BRIMLO_TRY(r.option())) {
    const uint64_t n = BRIMLO_TRY(r.length(2));
    auto& list = m.xattrs.emplace();
    list.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      std::string name = BRIMLO_TRY(r.text());
      std::string value = BRIMLO_TRY(r.text());
      list.emplace_back(std::move(name), std::move(value));
    }
  }
  if (BRIMLO_TRY(r.option())) {
    WireOwner o;
    o.uid = BRIMLO_TRY(r.u32());
    o.gid = BRIMLO_TRY(r.u32());
    o.user = BRIMLO_TRY(r.optional_text());
    o.group = BRIMLO_TRY(r.optional_text());
    m.owner = std::move(o);
  }
  return m;
}

}  // namespace

void encode_chunks(compact::Writer& w, const std::vector<Chunk3>& chunks) {
  w.length(chunks.size());
  for (const auto& c : chunks) {
    w.raw(c.chunk);
    w.raw(c.object);
    w.u64(c.size);
    w.u32(c.epoch);
  }
}

Result<std::vector<Chunk3>> decode_chunks(compact::Reader& r) {
  const uint64_t n = BRIMLO_TRY(r.length(kMinChunkBytes));
  std::vector<Chunk3> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Chunk3 c;
    c.chunk = BRIMLO_TRY(r.array<32>());
    c.object = BRIMLO_TRY(r.array<32>());
    c.size = BRIMLO_TRY(r.u64());
    c.epoch = BRIMLO_TRY(r.u32());
    out.push_back(c);
  }
  return out;
}

void encode_entry(compact::Writer& w, const WireEntry& e) {
  w.bytes(e.path);
  w.length(e.version.size());
  for (const auto& [index, counter] : e.version) {
    w.u32(index);
    w.u64(counter);
  }
  w.boolean(e.deleted);
  w.u64(e.size);
  w.i64(e.mtime);
  w.option(e.content_hash.has_value());
  if (e.content_hash) w.raw(*e.content_hash);
  encode_chunks(w, e.chunks);
  w.u32(e.modified_by);
  w.u64(e.modified_clock);
  w.option(e.meta.has_value());
  if (e.meta) encode_meta(w, *e.meta);
  w.u8(e.chunking);
  w.boolean(e.held);
}

Result<WireEntry> decode_entry(compact::Reader& r) {
  WireEntry e;
  e.path = BRIMLO_TRY(r.bytes());
  const uint64_t pairs = BRIMLO_TRY(r.length(kMinPairBytes));
  // Refused here already, with the check's own words, so that no hostile count
  // makes us hold far more than the record's bytes.
  if (pairs > kMaxVectorDevices) {
    const std::string_view path(reinterpret_cast<const char*>(e.path.data()), e.path.size());
    return Error(fmt::format("entry {} has a version vector of {} devices", brimlo::quoted(path), pairs));
  }
  e.version.reserve(pairs);
  for (uint64_t i = 0; i < pairs; ++i) {
    const uint32_t index = BRIMLO_TRY(r.u32());
    e.version.emplace_back(index, BRIMLO_TRY(r.u64()));
  }
  e.deleted = BRIMLO_TRY(r.boolean());
  e.size = BRIMLO_TRY(r.u64());
  e.mtime = BRIMLO_TRY(r.i64());
  if (BRIMLO_TRY(r.option())) e.content_hash = BRIMLO_TRY(r.array<32>());
  e.chunks = BRIMLO_TRY(decode_chunks(r));
  e.modified_by = BRIMLO_TRY(r.u32());
  e.modified_clock = BRIMLO_TRY(r.u64());
  if (BRIMLO_TRY(r.option())) e.meta = BRIMLO_TRY(decode_meta(r));
  e.chunking = BRIMLO_TRY(r.u8());
  e.held = BRIMLO_TRY(r.boolean());
  return e;
}

namespace {

uint32_t index_of(const std::vector<Id16>& ids, const Id16& id) {
  return static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

}  // namespace

WireMeta WireMeta::from(const fsmeta::FileMeta& meta) {
  WireMeta m;
  m.v = meta.v;
  m.mode = meta.mode;
  m.symlink = meta.symlink;
  if (meta.xattrs) m.xattrs.emplace(meta.xattrs->begin(), meta.xattrs->end());
  if (meta.owner) m.owner = WireOwner{meta.owner->uid, meta.owner->gid, meta.owner->user, meta.owner->group};
  return m;
}

ManifestBody ManifestBody::make(const BodyHeader& h, std::span<const FileEntry* const> entries,
                                std::span<const std::string> removed) {
  ManifestBody b;
  static_cast<record::StreamHead&>(b) = h;
  for (const FileEntry* e : entries) {
    for (const auto& [device, n] : e->version) b.ids.push_back(device);
    b.ids.push_back(e->modified_by);
  }
  std::sort(b.ids.begin(), b.ids.end());
  b.ids.erase(std::unique(b.ids.begin(), b.ids.end()), b.ids.end());

  b.entries.reserve(entries.size());
  for (const FileEntry* e : entries) {
    WireEntry w;
    w.path.assign(e->path.begin(), e->path.end());
    w.version.reserve(e->version.size());
    for (const auto& [device, n] : e->version) w.version.emplace_back(index_of(b.ids, device), n);
    w.deleted = e->deleted;
    w.size = e->size;
    w.mtime = e->mtime;
    w.content_hash = e->content_hash;
    w.chunks = e->chunks;
    w.modified_by = index_of(b.ids, e->modified_by);
    w.modified_clock = e->modified_clock;
    if (e->meta) w.meta = WireMeta::from(*e->meta);
    w.chunking = e->chunking;
    w.held = e->held;
    b.entries.push_back(std::move(w));
  }
  for (const auto& p : removed) b.removed.emplace_back(p.begin(), p.end());
  return b;
}

ManifestBody ManifestBody::make(const BodyHeader& header, std::span<const FileEntry> entries,
                                std::span<const std::string> removed) {
  std::vector<const FileEntry*> refs;
  refs.reserve(entries.size());
  for (const auto& e : entries) refs.push_back(&e);
  return make(header, std::span<const FileEntry* const>(refs), removed);
}

void ManifestBody::encode(compact::Writer& w) const {
  encode_head(w);
  w.length(ids.size());
  for (const auto& id : ids) w.raw(id);
  w.length(entries.size());
  for (const auto& e : entries) encode_entry(w, e);
  w.length(removed.size());
  for (const auto& p : removed) w.bytes(p);
}

Result<ManifestBody> ManifestBody::decode(compact::Reader& r) {
  ManifestBody b;
  BRIMLO_TRY(b.decode_head(r));
  const uint64_t ids = BRIMLO_TRY(r.length(16));
  b.ids.reserve(ids);
  for (uint64_t i = 0; i < ids; ++i) b.ids.push_back(BRIMLO_TRY(r.array<16>()));
  const uint64_t entries = BRIMLO_TRY(r.length(kMinWireEntryBytes));
  if (entries > kMaxBodyItems) return too_many_items(entries);
  b.entries.reserve(entries);
  for (uint64_t i = 0; i < entries; ++i) b.entries.push_back(BRIMLO_TRY(decode_entry(r)));
  const uint64_t removed = BRIMLO_TRY(r.length(1));
  if (entries + removed > kMaxBodyItems) return too_many_items(entries + removed);
  b.removed.reserve(removed);
  for (uint64_t i = 0; i < removed; ++i) b.removed.push_back(BRIMLO_TRY(r.bytes()));
  return b;
}

}  // namespace brimlo::manifest3
