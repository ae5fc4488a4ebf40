#include "core/engine/trash3_io.h"

#include <fmt/format.h>

#include "core/hex.h"
#include "core/record/kinds.h"
#include "core/storages3/copies.h"
#include "core/json_write.h"

namespace brimlo::engine::trash3_io {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<trash3::Id16> strict_id16(const std::string& text) {
  auto id = record::parse_id16(text);
  if (!id) return Error::fmt("id {} is not 16 bytes of hex", text);
  return *id;
}

template <typename T>
Status read_list(const json::Fields& f, std::string_view name, std::vector<T>& out) {
  const json::Value* v = BRIMLO_TRY(f.required(name));
  if (!v->is_array()) return json::invalid_type(*v, "a sequence");
  out.clear();
  for (const json::Value& item : *v) out.push_back(BRIMLO_TRY(T::from_json(item)));
  return {};
}

template <typename V>
std::vector<V> values(const std::map<trash3::Id16, V>& map) {
  std::vector<V> out;
  out.reserve(map.size());
  for (const auto& [id, v] : map) out.push_back(v);
  return out;
}

}  // namespace

template <size_t N>
std::array<uint8_t, N> lenient_bytes(std::string_view text) {
  std::array<uint8_t, N> out{};
  if (text.size() != 2 * N) return out;
  for (size_t i = 0; i < N; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) break;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}
template std::array<uint8_t, 16> lenient_bytes<16>(std::string_view);
template std::array<uint8_t, 32> lenient_bytes<32>(std::string_view);

Result<trash3::Entry> entry_to(const TrashEntry& entry) {
  trash3::Entry out;
  out.id = lenient_bytes<16>(entry.id);
  out.path = entry.path;
  out.size = entry.size;
  out.mtime = entry.mtime;
  out.content_hash = lenient_bytes<32>(entry.content_hash);
  out.chunks.reserve(entry.chunks.size());
  for (const manifest::ChunkRef& c : entry.chunks) {
    manifest3::Chunk3 chunk;
    chunk.chunk = BRIMLO_TRY(storages3::copies::object_bin(c.chunk));
    chunk.object = BRIMLO_TRY(storages3::copies::object_bin(c.object));
    chunk.size = c.size;
    chunk.epoch = c.epoch;
    out.chunks.push_back(chunk);
  }
  out.deleted_utc = entry.deleted_utc;
  out.deleted_by = BRIMLO_TRY(strict_id16(entry.deleted_by));
  out.clock = entry.clock;
  if (entry.author) out.author = BRIMLO_TRY(strict_id16(entry.author->str()));
  return out;
}

TrashEntry entry_from3(const trash3::Entry& entry) {
  TrashEntry out;
  out.id = hex::encode(entry.id);
  out.path = entry.path;
  out.size = entry.size;
  out.mtime = entry.mtime;
  out.content_hash = hex::encode(entry.content_hash);
  for (const manifest3::Chunk3& c : entry.chunks)
    out.chunks.push_back(manifest::ChunkRef{Id::from_text_unchecked(hex::encode(c.chunk)),
                                            Id::from_text_unchecked(hex::encode(c.object)), c.size, c.epoch});
  out.deleted_utc = entry.deleted_utc;
  out.deleted_by = hex::encode(entry.deleted_by);
  out.clock = entry.clock;
  if (entry.author) out.author = Id::from_text_unchecked(hex::encode(*entry.author));
  return out;
}

Writer3 Writer3::of(const trash3::TrashWriter& w) {
  Writer3 out;
  out.seq = w.seq;
  out.base_seq = w.base_seq;
  out.base_bytes = w.base_bytes;
  out.delta_bytes = w.delta_bytes;
  out.hash = hex::encode(w.hash);
  out.force_base = w.force_base;
  out.entries = values(w.snapshot.entries);
  out.removals = values(w.snapshot.removals);
  out.versions = values(w.snapshot.versions);
  return out;
}

trash3::TrashWriter Writer3::writer(const trash3::Id16& folder, const trash3::Id16& device) const {
  trash3::TrashWriter w;
  w.folder = folder;
  w.device = device;
  w.seq = seq;
  w.base_seq = base_seq;
  w.base_bytes = base_bytes;
  w.delta_bytes = delta_bytes;
  w.hash = lenient_bytes<32>(hash);
  w.force_base = force_base;
  for (const trash3::Entry& e : entries) w.snapshot.entries.insert_or_assign(e.id, e);
  for (const trash3::Removal& r : removals) w.snapshot.removals.insert_or_assign(r.id, r);
  for (const trash3::Entry& e : versions) w.snapshot.versions.insert_or_assign(e.id, e);
  return w;
}

json::Value Writer3::to_json() const {
  json::Value j = json::Value::object();
  j["seq"] = seq;
  j["base_seq"] = base_seq;
  j["base_bytes"] = base_bytes;
  j["delta_bytes"] = delta_bytes;
  j["hash"] = hash;
  j["force_base"] = force_base;
  j["entries"] = json::array_of(entries);
  j["removals"] = json::array_of(removals);
  j["versions"] = json::array_of(versions);
  return j;
}

Result<Writer3> Writer3::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"seq",        "base_seq", "base_bytes", "delta_bytes", "hash",
                                                 "force_base", "entries",  "removals",   "versions"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Writer3", kFields, false));
  Writer3 w;
  BRIMLO_TRY(f.req("seq", w.seq));
  BRIMLO_TRY(f.req("base_seq", w.base_seq));
  BRIMLO_TRY(f.req("base_bytes", w.base_bytes));
  BRIMLO_TRY(f.req("delta_bytes", w.delta_bytes));
  BRIMLO_TRY(f.req("hash", w.hash));
  BRIMLO_TRY(f.req("force_base", w.force_base));
  BRIMLO_TRY(read_list(f, "entries", w.entries));
  BRIMLO_TRY(read_list(f, "removals", w.removals));
  BRIMLO_TRY(read_list(f, "versions", w.versions));
  return w;
}

json::Value Applied3::to_json() const {
  json::Value j = json::Value::object();
  j["seq"] = seq;
  j["base"] = base;
  j["hash"] = hash;
  j["lamport"] = lamport;
  j["created_utc"] = created_utc;
  j["removals"] = json::array_of(removals);
  return j;
}

Result<Applied3> Applied3::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"seq", "base", "hash", "lamport", "created_utc", "removals"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Applied3", kFields, false));
  Applied3 a;
  BRIMLO_TRY(f.req("seq", a.seq));
  BRIMLO_TRY(f.req("base", a.base));
  BRIMLO_TRY(f.req("hash", a.hash));
  BRIMLO_TRY(f.req("lamport", a.lamport));
  BRIMLO_TRY(f.req("created_utc", a.created_utc));
  BRIMLO_TRY(read_list(f, "removals", a.removals));
  return a;
}

}  // namespace brimlo::engine::trash3_io
