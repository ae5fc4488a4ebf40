// The checks of manifest bodies and entries, and the conversions to and from
// the first-generation file state.
#include <algorithm>
#include <unordered_set>

#include "core/hex.h"
#include "core/manifest3/record.h"
#include "core/names.h"
#include "core/quoted.h"

namespace brimlo::manifest3 {
namespace {

std::string_view as_text(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Result<Id16> resolve(const std::vector<Id16>& ids, uint32_t index) {
  if (index >= ids.size()) return Error::fmt("device index {} out of range", index);
  return ids[index];
}

Result<FileEntry> resolve_entry(const WireEntry& w, const std::vector<Id16>& ids) {
  FileEntry e;
  if (!names::is_utf8(as_text(w.path))) return Error("a path that is not UTF-8");
  e.path.assign(as_text(w.path));
  for (const auto& [index, counter] : w.version) {
    const Id16 device = BRIMLO_TRY(resolve(ids, index));
    if (!e.version.emplace(device, counter).second)
      return Error::fmt("entry {} names a device twice", brimlo::quoted(e.path));
  }
  e.modified_by = BRIMLO_TRY(resolve(ids, w.modified_by));
  if (w.meta) {
    fsmeta::FileMeta m;
    m.v = w.meta->v;
    m.mode = w.meta->mode;
    m.symlink = w.meta->symlink;
    if (w.meta->xattrs) {
      auto& map = m.xattrs.emplace();
      for (const auto& [name, value] : *w.meta->xattrs)
        if (!map.emplace(name, value).second) return Error("an extended attribute is named twice");
    }
    if (w.meta->owner) m.owner = fsmeta::Owner{w.meta->owner->uid, w.meta->owner->gid, w.meta->owner->user,
                                               w.meta->owner->group};
    e.meta = std::move(m);
  }
  e.deleted = w.deleted;
  e.size = w.size;
  e.mtime = w.mtime;
  e.content_hash = w.content_hash;
  e.chunks = w.chunks;
  e.modified_clock = w.modified_clock;
  e.chunking = w.chunking;
  e.held = w.held;
  return e;
}

template <size_t N>
Result<std::array<uint8_t, N>> fixed_from_hex(std::string_view text, std::string_view what) {
  auto bytes = BRIMLO_TRY(hex::decode(text));
  if (bytes.size() != N) return Error::fmt("{} {} is not {} bytes", what, text, N);
  std::array<uint8_t, N> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

Error too_many_items(uint64_t n) { return Error::fmt("{} entries, more than {}", n, kMaxBodyItems); }

json::Value Chunk3::to_json() const {
  json::Value out = json::Value::object();
  out["chunk"] = chunk;
  out["object"] = object;
  out["size"] = size;
  out["epoch"] = epoch;
  return out;
}

Result<Chunk3> Chunk3::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields = {"chunk", "object", "size", "epoch"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Chunk3", kFields, false));
  Chunk3 c;
  for (auto [name, out] : {std::pair{"chunk", &c.chunk}, std::pair{"object", &c.object}}) {
    const json::Value* h = BRIMLO_TRY(f.find(name));
    if (!h) return Error::fmt("missing field `{}`", name);
    BRIMLO_TRY(json::read_into(*h, *out));
  }
  BRIMLO_TRY(f.req("size", c.size));
  BRIMLO_TRY(f.req("epoch", c.epoch));
  return c;
}

Result<FileEntry> FileEntry::from_state(const manifest::FileState& s, bool held) {
  FileEntry e;
  if (!s.content_hash.empty()) {
    auto bytes = BRIMLO_TRY(hex::decode(s.content_hash));
    if (bytes.size() != 32) return Error::fmt("content hash of {} is not 32 bytes", s.path);
    e.content_hash.emplace();
    std::copy(bytes.begin(), bytes.end(), e.content_hash->begin());
  }
  e.path = s.path;
  for (const auto& [device, n] : s.version) e.version[BRIMLO_TRY(fixed_from_hex<16>(device.str(), "device id"))] = n;
  e.chunks.reserve(s.chunks.size());
  for (const auto& c : s.chunks) {
    e.chunks.push_back(Chunk3{BRIMLO_TRY(fixed_from_hex<32>(c.chunk.str(), "hash")),
                              BRIMLO_TRY(fixed_from_hex<32>(c.object.str(), "hash")), c.size, c.epoch});
  }
  e.modified_by = BRIMLO_TRY(fixed_from_hex<16>(s.modified_by.str(), "device id"));
  e.deleted = s.deleted;
  e.size = s.size;
  e.mtime = s.mtime;
  e.modified_clock = s.modified_clock;
  e.meta = s.meta;
  e.chunking = s.chunking;
  e.held = held;
  return e;
}

manifest::FileState FileEntry::to_state() const {
  manifest::FileState s;
  s.path = path;
  for (const auto& [device, n] : version) s.version[Id::from_text_unchecked(hex::encode(device))] = n;
  s.deleted = deleted;
  s.size = size;
  s.mtime = mtime;
  if (content_hash) s.content_hash = hex::encode(*content_hash);
  s.chunks.reserve(chunks.size());
  for (const auto& c : chunks)
    s.chunks.push_back({Id::from_text_unchecked(hex::encode(c.chunk)), Id::from_text_unchecked(hex::encode(c.object)),
                        c.size, c.epoch});
  s.modified_by = Id::from_text_unchecked(hex::encode(modified_by));
  s.modified_clock = modified_clock;
  s.meta = meta;
  s.chunking = chunking;
  return s;
}

Status FileEntry::validate() const {
  if (path.size() > kMaxPathBytes) return Error::fmt("a path of {} bytes, more than {}", path.size(), kMaxPathBytes);
  BRIMLO_TRY(names::check_synced_path(path));
  if (version.size() > kMaxVectorDevices)
    return Error::fmt("entry {} has a version vector of {} devices", brimlo::quoted(path), version.size());
  if (chunks.size() > kMaxChunks) return Error::fmt("entry {} has {} chunks", brimlo::quoted(path), chunks.size());
  if (deleted) return {};
  if (meta) {
    if (auto st = meta->validate(); !st.ok()) return Error::fmt("entry {}: {}", brimlo::quoted(path), st.error().full());
    if (meta->symlink && (!chunks.empty() || size != 0)) return Error::fmt("entry {} is a link with content", brimlo::quoted(path));
  }
  uint64_t sum = 0;
  for (const auto& c : chunks) {
    if (c.size < 1 || c.size > kMaxChunkBytes) return Error::fmt("entry {} has a chunk of {} bytes", brimlo::quoted(path), c.size);
    if (__builtin_add_overflow(sum, c.size, &sum)) return Error::fmt("entry {} overflows", brimlo::quoted(path));
  }
  if (sum != size) return Error::fmt("entry {} says {} bytes but its chunks hold {}", brimlo::quoted(path), size, sum);
  return {};
}

Result<std::vector<FileEntry>> ManifestBody::resolved_entries() const {
  std::vector<FileEntry> out;
  out.reserve(entries.size());
  for (const auto& w : entries) out.push_back(BRIMLO_TRY(resolve_entry(w, ids)));
  return out;
}

Result<std::vector<std::string>> ManifestBody::removed_paths() const {
  std::vector<std::string> out;
  out.reserve(removed.size());
  for (const auto& p : removed) {
    if (!names::is_utf8(as_text(p))) return Error("a path that is not UTF-8");
    out.emplace_back(as_text(p));
  }
  return out;
}

Result<Validated> ManifestBody::validate() const {
  if (seq == 0) return Error("seq 0");
  if (base == 0 || base > seq) return Error::fmt("base {} for seq {}", base, seq);
  if (seq == 1 && prev != Hash32{}) return Error("seq 1 names a predecessor");
  if (base == seq && !removed.empty()) return Error("a base removes paths");
  const uint64_t items = entries.size() + removed.size();
  if (items > kMaxBodyItems) return too_many_items(items);
  if (ids.size() > kMaxIds) return Error::fmt("{} devices in the id table", ids.size());
  if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) != ids.end())
    return Error("the id table is not sorted and unique");
  for (const auto& p : removed)
    if (p.size() > kMaxPathBytes) return Error("a removed path is too long");

  Validated v;
  v.entries = BRIMLO_TRY(resolved_entries());
  v.removed = BRIMLO_TRY(removed_paths());
  std::unordered_set<std::string_view> seen;
  seen.reserve(v.entries.size() + v.removed.size());
  for (const auto& e : v.entries) {
    if (auto st = e.validate(); !st.ok()) return Error(st.error().full());
    if (!seen.insert(e.path).second) return Error::fmt("path {} appears twice", brimlo::quoted(e.path));
  }
  for (const auto& p : v.removed)
    if (!seen.insert(p).second) return Error::fmt("path {} appears twice", brimlo::quoted(p));
  return v;
}

Status ManifestBody::check(const record::RecordHeader& h) const {
  if (folder != h.scope) return Error("its folder is not the record's scope");
  if (device != h.device) return Error("its device is not the record's writer");
  if (seq != h.seq) return Error("its seq is not the record's");
  if (auto v = validate(); !v.ok()) return Error(v.error().full());
  return {};
}

}  // namespace brimlo::manifest3
