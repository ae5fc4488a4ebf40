#include "core/trash3/record.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/labels.h"
#include "core/names.h"
#include "core/quoted.h"
#include "core/json_write.h"

namespace brimlo::trash3 {
namespace {

// The fewest encoded bytes of each element, so that a count is checked
// against the remaining bytes before anything is reserved.
constexpr size_t kMinEntryBytes = 71;
constexpr size_t kMinRemovalBytes = 20;

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void encode_entry(compact::Writer& w, const Entry& e) {
  w.raw(e.id);
  w.text(e.path);
  w.u64(e.size);
  w.i64(e.mtime);
  w.raw(e.content_hash);
  manifest3::encode_chunks(w, e.chunks);
  w.i64(e.deleted_utc);
  w.raw(e.deleted_by);
  w.u64(e.clock);
  w.option(e.author.has_value());
  if (e.author) w.raw(*e.author);
}

Result<Entry> decode_entry(compact::Reader& r) {
  Entry e;
  e.id = BRIMLO_TRY(r.array<16>());
  e.path = BRIMLO_TRY(r.text());
  e.size = BRIMLO_TRY(r.u64());
  e.mtime = BRIMLO_TRY(r.i64());
  e.content_hash = BRIMLO_TRY(r.array<32>());
  e.chunks = BRIMLO_TRY(manifest3::decode_chunks(r));
  e.deleted_utc = BRIMLO_TRY(r.i64());
  e.deleted_by = BRIMLO_TRY(r.array<16>());
  e.clock = BRIMLO_TRY(r.u64());
  if (BRIMLO_TRY(r.option())) e.author = BRIMLO_TRY(r.array<16>());
  return e;
}

void encode_removal(compact::Writer& w, const Removal& x) {
  w.raw(x.id);
  w.i64(x.utc);
  w.boolean(x.restored);
  w.i64(x.deleted_utc);
  w.u64(x.lamport);
}

Result<Removal> decode_removal(compact::Reader& r) {
  Removal x;
  x.id = BRIMLO_TRY(r.array<16>());
  x.utc = BRIMLO_TRY(r.i64());
  x.restored = BRIMLO_TRY(r.boolean());
  x.deleted_utc = BRIMLO_TRY(r.i64());
  x.lamport = BRIMLO_TRY(r.u64());
  return x;
}

Error too_many(uint64_t n) { return Error::fmt("{} items, more than {}", n, kMaxItems); }

// A list's count, refused once the body's lists together pass the limit.
Result<uint64_t> counted(compact::Reader& r, size_t min_bytes, uint64_t& total) {
  const uint64_t n = BRIMLO_TRY(r.length(min_bytes));
  total += n;
  if (total > kMaxItems) return too_many(total);
  return n;
}

Result<std::vector<Entry>> decode_entries(compact::Reader& r, uint64_t& total) {
  const uint64_t n = BRIMLO_TRY(counted(r, kMinEntryBytes, total));
  std::vector<Entry> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(BRIMLO_TRY(decode_entry(r)));
  return out;
}

Status validate_entries(const std::vector<Entry>& list, const TrashBody& b, std::string_view twice) {
  std::set<Id16> seen;
  for (const auto& e : list) {
    BRIMLO_TRY(e.validate(b.folder, b.device));
    if (!seen.insert(e.id).second) return Error(std::string(twice));
  }
  return {};
}

}  // namespace

Id16 entry_id(const Id16& folder, std::string_view path, const Id16& device, uint64_t clock) {
  crypto::Hasher h;
  h.update(as_bytes(labels::kTrashEntry));
  h.update(folder);
  const std::array<uint8_t, 1> zero{0};
  h.update(zero);
  h.update(as_bytes(path));
  h.update(zero);
  h.update(device);
  std::array<uint8_t, 8> le{};
  for (size_t i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(clock >> (8 * i));
  h.update(le);
  const Hash32 full = h.finalize();
  Id16 out;
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

Status Entry::validate(const Id16& folder, const Id16& writer) const {
  if (deleted_by != writer) return Error::fmt("entry {} is not the deletion of its writer", record::hex16(id));
  if (entry_id(folder, path, writer, clock) != id) return Error::fmt("entry {} does not recompute", record::hex16(id));
  if (path.size() > manifest3::kMaxPathBytes) return Error::fmt("a path of {} bytes", path.size());
  BRIMLO_TRY(names::check_synced_path(path));
  if (chunks.size() > manifest3::kMaxChunks) return Error::fmt("entry with {} chunks", chunks.size());
  uint64_t sum = 0;
  for (const auto& c : chunks) {
    if (c.size == 0 || c.size > manifest3::kMaxChunkBytes) return Error::fmt("a chunk of {} bytes", c.size);
    if (__builtin_add_overflow(sum, c.size, &sum)) return Error("entry overflows");
  }
  if (sum != size) return Error::fmt("entry {} says {} bytes but its chunks hold {}", brimlo::quoted(path), size, sum);
  return {};
}

json::Value Entry::to_json() const {
  json::Value chunk_list = json::array_of(chunks);
  json::Value j = json::Value::object();
  j["id"] = id;
  j["path"] = path;
  j["size"] = size;
  j["mtime"] = mtime;
  j["content_hash"] = content_hash;
  j["chunks"] = std::move(chunk_list);
  j["deleted_utc"] = deleted_utc;
  j["deleted_by"] = deleted_by;
  j["clock"] = clock;
  j["author"] = author ? json::Value(*author) : json::Value(nullptr);
  return j;
}

Result<Entry> Entry::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 10> kOrder{
      "id", "path", "size", "mtime", "content_hash", "chunks", "deleted_utc", "deleted_by", "clock", "author"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Entry", kOrder, false));
  Entry e;
  BRIMLO_TRY(f.req("id", e.id));
  BRIMLO_TRY(f.req("path", e.path));
  BRIMLO_TRY(f.req("size", e.size));
  BRIMLO_TRY(f.req("mtime", e.mtime));
  BRIMLO_TRY(f.req("content_hash", e.content_hash));
  BRIMLO_TRY(f.req("chunks", e.chunks));
  BRIMLO_TRY(f.req("deleted_utc", e.deleted_utc));
  BRIMLO_TRY(f.req("deleted_by", e.deleted_by));
  BRIMLO_TRY(f.req("clock", e.clock));
  BRIMLO_TRY(f.opt("author", e.author));
  return e;
}

json::Value Removal::to_json() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["utc"] = utc;
  j["restored"] = restored;
  j["deleted_utc"] = deleted_utc;
  j["lamport"] = lamport;
  return j;
}

Result<Removal> Removal::from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 5> kOrder{"id", "utc", "restored", "deleted_utc", "lamport"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Removal", kOrder, false));
  Removal x;
  BRIMLO_TRY(f.req("id", x.id));
  BRIMLO_TRY(f.req("utc", x.utc));
  BRIMLO_TRY(f.req("restored", x.restored));
  BRIMLO_TRY(f.req("deleted_utc", x.deleted_utc));
  BRIMLO_TRY(f.req("lamport", x.lamport));
  return x;
}

Status TrashBody::validate() const {
  if (seq == 0) return Error("seq 0");
  if (base == 0 || base > seq) return Error::fmt("base {} for seq {}", base, seq);
  if (seq == 1 && prev != Hash32{}) return Error("seq 1 names a predecessor");
  if (base == seq && !forgotten.empty()) return Error("a base forgets ids");
  const uint64_t items = entries.size() + removals.size() + versions.size() + forgotten.size();
  if (items > kMaxItems) return too_many(items);
  BRIMLO_TRY(validate_entries(entries, *this, "an entry appears twice"));
  BRIMLO_TRY(validate_entries(versions, *this, "a version appears twice"));
  std::set<Id16> seen;
  for (const auto& x : removals) {
    if (x.lamport > lamport) return Error("a removal from the future");
    if (!seen.insert(x.id).second) return Error("a removal appears twice");
  }
  seen.clear();
  for (const auto& id : forgotten)
    if (!seen.insert(id).second) return Error("an id is forgotten twice");
  return {};
}

Status TrashBody::check(const record::RecordHeader& h) const {
  if (folder != h.scope) return Error("its folder is not the record's scope");
  if (device != h.device) return Error("its device is not the record's writer");
  if (seq != h.seq) return Error("its seq is not the record's");
  return validate();
}

void TrashBody::encode(compact::Writer& w) const {
  encode_head(w);
  w.length(entries.size());
  for (const auto& e : entries) encode_entry(w, e);
  w.length(removals.size());
  for (const auto& x : removals) encode_removal(w, x);
  w.length(versions.size());
  for (const auto& e : versions) encode_entry(w, e);
  w.length(forgotten.size());
  for (const auto& id : forgotten) w.raw(id);
}

Result<TrashBody> TrashBody::decode(compact::Reader& r) {
  TrashBody b;
  BRIMLO_TRY(b.decode_head(r));
  uint64_t total = 0;
  b.entries = BRIMLO_TRY(decode_entries(r, total));
  const uint64_t removals = BRIMLO_TRY(counted(r, kMinRemovalBytes, total));
  b.removals.reserve(removals);
  for (uint64_t i = 0; i < removals; ++i) b.removals.push_back(BRIMLO_TRY(decode_removal(r)));
  b.versions = BRIMLO_TRY(decode_entries(r, total));
  const uint64_t forgotten = BRIMLO_TRY(counted(r, 16, total));
  b.forgotten.reserve(forgotten);
  for (uint64_t i = 0; i < forgotten; ++i) b.forgotten.push_back(BRIMLO_TRY(r.array<16>()));
  return b;
}

}  // namespace brimlo::trash3
