#include "core/ledger/view_json.h"

#include <iterator>

#include "core/ledger/pairs.h"

namespace brimlo::ledger {
namespace {

constexpr std::string_view kViewFields[] = {"chunks",  "manifests", "manifest_hashes", "devices",   "devices_at",
                                            "folders", "max_lamport", "retired",       "batches",   "acks",
                                            "forked",  "object_claims", "snapshots",   "backups_stopped",
                                            "events_refused"};
constexpr std::string_view kChunkFields[] = {"object", "size", "storages", "devices", "object_at", "size_at", "dropped"};
constexpr std::string_view kLocationFields[] = {"claimed_by", "verified_by",     "claimed_utc", "verified_utc",
                                                "lamport",    "claimed_lamport", "pack",        "pack_lamport"};
constexpr std::string_view kSnapshotFields[] = {"taken", "taken_utc", "expires_utc", "files",
                                                "bytes", "hash",      "expired",     "taken_at"};

// ---- writing ----

void num(std::string& out, uint64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }
void num(std::string& out, int64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }
void str(std::string& out, std::string_view s) { json::append_quoted(out, s); }
void str(std::string& out, const Id& id) { json::append_quoted(out, id.str()); }

// `"name":`, preceded by a comma unless it opens the object.
void key(std::string& out, std::string_view name) {
  if (out.back() != '{') out += ',';
  str(out, name);
  out += ':';
}

void id_set(std::string& out, const std::set<Id>& s) {
  out += '[';
  bool first = true;
  for (const auto& id : s) {
    if (!first) out += ',';
    first = false;
    str(out, id);
  }
  out += ']';
}

template <typename Map, typename WriteValue>
void object_map(std::string& out, const Map& m, WriteValue write_value) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    str(out, k);
    out += ':';
    write_value(v);
  }
  out += '}';
}

template <typename Map, typename WriteKey, typename WriteValue>
void pairs_list(std::string& out, const Map& m, WriteKey write_key, WriteValue write_value) {
  out += '[';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    out += '[';
    write_key(k);
    out += ',';
    write_value(v);
    out += ']';
  }
  out += ']';
}

void optional_position(std::string& out, const std::optional<EventPosition>& at) {
  if (at) encode_position(*at, out);
  else out += "null";
}

void location(std::string& out, const Location& l) {
  out += '{';
  key(out, "claimed_by");
  id_set(out, l.claimed_by);
  key(out, "verified_by");
  id_set(out, l.verified_by);
  key(out, "claimed_utc");
  num(out, l.claimed_utc);
  key(out, "verified_utc");
  num(out, l.verified_utc);
  key(out, "lamport");
  num(out, l.lamport);
  if (l.claimed_lamport != 0) {
    key(out, "claimed_lamport");
    num(out, l.claimed_lamport);
  }
  if (l.pack) {
    key(out, "pack");
    out += '{';
    key(out, "pack");
    str(out, l.pack->pack);
    key(out, "offset");
    num(out, l.pack->offset);
    key(out, "len");
    num(out, l.pack->len);
    key(out, "pack_len");
    num(out, l.pack->pack_len);
    out += '}';
  }
  if (l.pack_lamport != 0) {
    key(out, "pack_lamport");
    num(out, l.pack_lamport);
  }
  out += '}';
}

void chunk(std::string& out, const ChunkRecord& r) {
  out += '{';
  key(out, "object");
  str(out, r.object);
  key(out, "size");
  num(out, r.size);
  key(out, "storages");
  object_map(out, r.storages, [&](const Location& l) { location(out, l); });
  key(out, "devices");
  id_set(out, r.devices);
  key(out, "object_at");
  optional_position(out, r.object_at);
  key(out, "size_at");
  optional_position(out, r.size_at);
  if (!r.dropped.empty()) {
    key(out, "dropped");
    object_map(out, r.dropped, [&](uint64_t n) { num(out, n); });
  }
  out += '}';
}

void snapshot(std::string& out, const SnapshotRecord& s) {
  out += '{';
  key(out, "taken");
  out += s.taken ? "true" : "false";
  key(out, "taken_utc");
  num(out, s.taken_utc);
  key(out, "expires_utc");
  num(out, s.expires_utc);
  key(out, "files");
  num(out, s.files);
  key(out, "bytes");
  num(out, s.bytes);
  key(out, "hash");
  str(out, s.hash);
  key(out, "expired");
  out += s.expired ? "true" : "false";
  key(out, "taken_at");
  optional_position(out, s.taken_at);
  out += '}';
}

// ---- reading ----

template <typename T, typename Read>
Status req_with(const json::Fields& f, std::string_view name, T& out, Read read) {
  const json::Value* v = BRIMLO_TRY(f.required(name));
  out = BRIMLO_TRY(read(*v));
  return {};
}

// An absent member leaves the default.
template <typename T, typename Read>
Status opt_with(const json::Fields& f, std::string_view name, T& out, Read read) {
  const json::Value* v = BRIMLO_TRY(f.find(name));
  if (v) out = BRIMLO_TRY(read(*v));
  return {};
}

Result<std::set<Id>> read_id_set(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::set<Id> out;
  for (const auto& e : v) {
    Id id;
    BRIMLO_TRY(json::read_into(e, id));
    out.insert(std::move(id));
  }
  return out;
}

template <typename K, typename V, typename ReadValue>
Result<std::map<K, V>> read_object_map(const json::Value& v, ReadValue read_value) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<K, V> out;
  for (const auto& [k, value] : json::members(v)) {
    V x = BRIMLO_TRY(read_value(*value));
    if constexpr (std::is_same_v<K, Id>) out.insert_or_assign(Id::from_text_unchecked(std::string(k)), std::move(x));
    else out.insert_or_assign(K(k), std::move(x));
  }
  return out;
}

Result<uint64_t> read_u64(const json::Value& v) {
  uint64_t n = 0;
  BRIMLO_TRY(json::read_into(v, n));
  return n;
}

Result<std::map<std::string, uint64_t>> read_lamports(const json::Value& v) {
  return read_object_map<std::string, uint64_t>(v, read_u64);
}

Result<IdPair> read_id_pair(const json::Value& v) {
  const json::Value* e = BRIMLO_TRY(pairs::tuple(v, 2));
  IdPair out;
  BRIMLO_TRY(json::read_into(e[0], out.first));
  BRIMLO_TRY(json::read_into(e[1], out.second));
  return out;
}

Result<SnapshotKey> read_snapshot_key(const json::Value& v) {
  const json::Value* e = BRIMLO_TRY(pairs::tuple(v, 3));
  SnapshotKey out;
  BRIMLO_TRY(json::read_into(e[0], std::get<0>(out)));
  BRIMLO_TRY(json::read_into(e[1], std::get<1>(out)));
  BRIMLO_TRY(json::read_into(e[2], std::get<2>(out)));
  return out;
}

Result<std::optional<EventPosition>> read_optional_position(const json::Fields& f, std::string_view name) {
  const json::Value* v = BRIMLO_TRY(f.find(name));
  if (!v || v->is_null()) return std::optional<EventPosition>();
  auto at = BRIMLO_TRY(decode_position(*v));
  return std::optional<EventPosition>(std::move(at));
}

Result<Location> read_location(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Location", kLocationFields));
  Location l;
  BRIMLO_TRY(req_with(f, "claimed_by", l.claimed_by, read_id_set));
  BRIMLO_TRY(req_with(f, "verified_by", l.verified_by, read_id_set));
  BRIMLO_TRY(f.opt("claimed_utc", l.claimed_utc));
  BRIMLO_TRY(f.opt("verified_utc", l.verified_utc));
  BRIMLO_TRY(f.opt("lamport", l.lamport));
  BRIMLO_TRY(f.opt("claimed_lamport", l.claimed_lamport));
  const json::Value* pack = BRIMLO_TRY(f.find("pack"));
  if (pack && !pack->is_null()) l.pack = BRIMLO_TRY(PackLoc::from_json(*pack));
  BRIMLO_TRY(f.opt("pack_lamport", l.pack_lamport));
  return l;
}

Result<std::map<std::string, Location>> read_locations(const json::Value& v) {
  return read_object_map<std::string, Location>(v, read_location);
}

Result<ChunkRecord> read_chunk(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct ChunkRecord", kChunkFields));
  ChunkRecord r;
  BRIMLO_TRY(f.req("object", r.object));
  BRIMLO_TRY(f.req("size", r.size));
  BRIMLO_TRY(req_with(f, "storages", r.storages, read_locations));
  BRIMLO_TRY(req_with(f, "devices", r.devices, read_id_set));
  r.object_at = BRIMLO_TRY(read_optional_position(f, "object_at"));
  r.size_at = BRIMLO_TRY(read_optional_position(f, "size_at"));
  BRIMLO_TRY(opt_with(f, "dropped", r.dropped, read_lamports));
  return r;
}

Result<SnapshotRecord> read_snapshot(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct SnapshotRecord", kSnapshotFields));
  SnapshotRecord s;
  BRIMLO_TRY(f.req("taken", s.taken));
  BRIMLO_TRY(f.req("taken_utc", s.taken_utc));
  BRIMLO_TRY(f.req("expires_utc", s.expires_utc));
  BRIMLO_TRY(f.req("files", s.files));
  BRIMLO_TRY(f.req("bytes", s.bytes));
  BRIMLO_TRY(f.req("hash", s.hash));
  BRIMLO_TRY(f.req("expired", s.expired));
  s.taken_at = BRIMLO_TRY(read_optional_position(f, "taken_at"));
  return s;
}

Result<std::pair<uint64_t, std::string>> read_manifest_hash(const json::Value& v) {
  const json::Value* e = BRIMLO_TRY(pairs::tuple(v, 2));
  std::pair<uint64_t, std::string> out;
  BRIMLO_TRY(json::read_into(e[0], out.first));
  BRIMLO_TRY(json::read_into(e[1], out.second));
  return out;
}

}  // namespace

Result<const json::Value*> pairs::tuple(const json::Value& v, size_t n) {
  std::string what = fmt::format("a tuple of size {}", n);
  if (!v.is_array()) return json::invalid_type(v, what);
  if (v.size() < n) return Error(fmt::format("invalid length {}, expected {}", v.size(), what), ErrorKind::InvalidData);
  if (v.size() > n) return Error("trailing characters", ErrorKind::InvalidData);
  return n == 0 ? nullptr : &v[0];
}

void encode_position(const EventPosition& at, std::string& out) {
  out += '[';
  num(out, at.lamport);
  out += ',';
  str(out, at.device);
  out += ',';
  num(out, at.seq);
  out += ',';
  num(out, uint64_t{at.index});
  out += ']';
}

Result<EventPosition> decode_position(const json::Value& v) {
  const json::Value* e = BRIMLO_TRY(pairs::tuple(v, 4));
  EventPosition at;
  BRIMLO_TRY(json::read_into(e[0], at.lamport));
  BRIMLO_TRY(json::read_into(e[1], at.device));
  BRIMLO_TRY(json::read_into(e[2], at.seq));
  BRIMLO_TRY(json::read_into(e[3], at.index));
  return at;
}

void encode_view(const LedgerView& v, std::string& out) {
  const size_t start = out.size();
  out += '{';
  auto open = [&](std::string_view name) {
    if (out.size() != start + 1) out += ',';
    str(out, name);
    out += ':';
  };
  auto id_pair = [&](const IdPair& k) {
    out += '[';
    str(out, k.first);
    out += ',';
    str(out, k.second);
    out += ']';
  };
  auto number = [&](uint64_t n) { num(out, n); };
  open("chunks");
  pairs_list(out, v.chunks, id_pair, [&](const ChunkRecord& r) { chunk(out, r); });
  open("manifests");
  pairs_list(out, v.manifests, id_pair, number);
  open("manifest_hashes");
  pairs_list(out, v.manifest_hashes, id_pair, [&](const std::pair<uint64_t, std::string>& h) {
    out += '[';
    num(out, h.first);
    out += ',';
    str(out, h.second);
    out += ']';
  });
  open("devices");
  object_map(out, v.devices, [&](const std::string& name) { str(out, name); });
  open("devices_at");
  object_map(out, v.devices_at, [&](const EventPosition& at) { encode_position(at, out); });
  open("folders");
  id_set(out, v.folders);
  open("max_lamport");
  num(out, v.max_lamport);
  open("retired");
  object_map(out, v.retired, number);
  open("batches");
  num(out, v.batches);
  open("acks");
  object_map(out, v.acks, [&](const std::map<Id, uint64_t>& row) { object_map(out, row, number); });
  open("forked");
  id_set(out, v.forked);
  open("object_claims");
  num(out, v.object_claims);
  open("snapshots");
  pairs_list(
      out, v.snapshots,
      [&](const SnapshotKey& k) {
        out += '[';
        str(out, std::get<0>(k));
        out += ',';
        str(out, std::get<1>(k));
        out += ',';
        num(out, std::get<2>(k));
        out += ']';
      },
      [&](const SnapshotRecord& s) { snapshot(out, s); });
  open("backups_stopped");
  id_set(out, v.backups_stopped);
  if (v.events_refused != 0) {
    open("events_refused");
    num(out, v.events_refused);
  }
  out += '}';
}

std::string encode_view(const LedgerView& view) {
  std::string out;
  encode_view(view, out);
  return out;
}

Result<LedgerView> decode_view(const json::Value& v) {
  using View = LedgerView;
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct LedgerView", kViewFields));
  auto read_text = [](const json::Value& x) -> Result<std::string> {
    std::string s;
    BRIMLO_TRY(json::read_into(x, s));
    return s;
  };
  auto read_ack_row = [](const json::Value& row) { return read_object_map<Id, uint64_t>(row, read_u64); };
  View out;
  BRIMLO_TRY(req_with(f, "chunks", out.chunks, [](const json::Value& x) {
    return pairs::deserialize<decltype(View::chunks)>(x, read_id_pair, read_chunk);
  }));
  BRIMLO_TRY(req_with(f, "manifests", out.manifests, [](const json::Value& x) {
    return pairs::deserialize<decltype(View::manifests)>(x, read_id_pair, read_u64);
  }));
  BRIMLO_TRY(opt_with(f, "manifest_hashes", out.manifest_hashes, [](const json::Value& x) {
    return pairs::deserialize<decltype(View::manifest_hashes)>(x, read_id_pair, read_manifest_hash);
  }));
  BRIMLO_TRY(req_with(f, "devices", out.devices,
                      [&](const json::Value& x) { return read_object_map<Id, std::string>(x, read_text); }));
  BRIMLO_TRY(opt_with(f, "devices_at", out.devices_at,
                      [](const json::Value& x) { return read_object_map<Id, EventPosition>(x, decode_position); }));
  BRIMLO_TRY(req_with(f, "folders", out.folders, read_id_set));
  BRIMLO_TRY(f.req("max_lamport", out.max_lamport));
  BRIMLO_TRY(req_with(f, "retired", out.retired, read_lamports));
  BRIMLO_TRY(f.req("batches", out.batches));
  BRIMLO_TRY(opt_with(f, "acks", out.acks, [&](const json::Value& x) {
    return read_object_map<Id, std::map<Id, uint64_t>>(x, read_ack_row);
  }));
  BRIMLO_TRY(opt_with(f, "forked", out.forked, read_id_set));
  BRIMLO_TRY(f.opt("object_claims", out.object_claims));
  BRIMLO_TRY(opt_with(f, "snapshots", out.snapshots, [](const json::Value& x) {
    return pairs::deserialize<decltype(View::snapshots)>(x, read_snapshot_key, read_snapshot);
  }));
  BRIMLO_TRY(opt_with(f, "backups_stopped", out.backups_stopped, read_id_set));
  BRIMLO_TRY(f.opt("events_refused", out.events_refused));
  return out;
}

Result<LedgerView> parse_view(std::string_view text) {
  auto v = BRIMLO_TRY(json::parse(text));
  return decode_view(v);
}

}  // namespace brimlo::ledger
