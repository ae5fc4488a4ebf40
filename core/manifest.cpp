#include "core/manifest.h"

#include <algorithm>
#include <array>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/names.h"
#include "core/json_write.h"

namespace brimlo::manifest {
namespace {

constexpr std::array<std::string_view, 4> kChunkFields = {"chunk", "object", "size", "epoch"};
constexpr std::array<std::string_view, 11> kStateFields = {
    "path", "version", "deleted", "size", "mtime", "content_hash", "chunks",
    "modified_by", "modified_clock", "meta", "chunking"};

Result<VersionVector> version_from_json(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  VersionVector out;
  for (const auto& [key, value] : json::members(v)) {
    uint64_t n = 0;
    BRIMLO_TRY(json::read_into(*value, n));
    out[Id::from_text_unchecked(std::string(key))] = n;
  }
  return out;
}

// (modified_clock, modified_by) of `a` above that of `b`; ids compare by bytes.
bool wins_over(const FileState& a, const FileState& b) {
  if (a.modified_clock != b.modified_clock) return a.modified_clock > b.modified_clock;
  return a.modified_by.str() > b.modified_by.str();
}

// The later change of the two; on a tie the remote side.
const FileState& later(const FileState& local, const FileState& remote) {
  return wins_over(local, remote) ? local : remote;
}

MergeOutcome merged(const FileState& chosen, const VersionVector& v, std::optional<FileState> conflict = {}) {
  FileState s = chosen;
  s.version = v;
  return MergeOutcome{MergeOutcome::Type::Merged, std::move(s), std::move(conflict)};
}

bool dominated(const VersionVector& x, const VersionVector& y) {
  for (const auto& [device, n] : x) {
    auto it = y.find(device);
    if (n > (it == y.end() ? 0 : it->second)) return false;
  }
  return true;
}

}  // namespace

json::Value ChunkRef::to_json() const {
  json::Value out = json::Value::object();
  out["chunk"] = chunk.str();
  out["object"] = object.str();
  out["size"] = size;
  if (epoch != 0) out["epoch"] = epoch;
  return out;
}

Result<ChunkRef> ChunkRef::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct ChunkRef", kChunkFields, false));
  ChunkRef c;
  BRIMLO_TRY(f.req("chunk", c.chunk));
  BRIMLO_TRY(f.req("object", c.object));
  BRIMLO_TRY(f.req("size", c.size));
  BRIMLO_TRY(f.opt("epoch", c.epoch));
  return c;
}

json::Value FileState::to_json() const {
  json::Value out = json::Value::object();
  out["path"] = path;
  json::Value vv = json::Value::object();
  for (const auto& [device, n] : version) vv[device.str()] = n;
  out["version"] = std::move(vv);
  out["deleted"] = deleted;
  out["size"] = size;
  out["mtime"] = mtime;
  out["content_hash"] = content_hash;
  out["chunks"] = json::array_of(chunks);
  out["modified_by"] = modified_by.str();
  out["modified_clock"] = modified_clock;
  if (meta) out["meta"] = meta->to_json();
  if (chunking != 0) out["chunking"] = chunking;
  return out;
}

Result<FileState> FileState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct FileState", kStateFields, false));
  FileState s;
  BRIMLO_TRY(f.req("path", s.path));
  const json::Value* vv = BRIMLO_TRY(f.find("version"));
  if (!vv) return Error("missing field `version`");
  s.version = BRIMLO_TRY(version_from_json(*vv));
  BRIMLO_TRY(f.req("deleted", s.deleted));
  BRIMLO_TRY(f.req("size", s.size));
  BRIMLO_TRY(f.req("mtime", s.mtime));
  BRIMLO_TRY(f.req("content_hash", s.content_hash));
  const json::Value* chunks = BRIMLO_TRY(f.find("chunks"));
  if (!chunks) return Error("missing field `chunks`");
  if (!chunks->is_array()) return json::invalid_type(*chunks, "a sequence");
  s.chunks.reserve(chunks->size());
  for (const auto& c : *chunks) s.chunks.push_back(BRIMLO_TRY(ChunkRef::from_json(c)));
  BRIMLO_TRY(f.req("modified_by", s.modified_by));
  BRIMLO_TRY(f.req("modified_clock", s.modified_clock));
  if (const json::Value* m = BRIMLO_TRY(f.find("meta"))) s.meta = BRIMLO_TRY(fsmeta::FileMeta::from_json(*m));
  BRIMLO_TRY(f.opt("chunking", s.chunking));
  return s;
}

std::string Manifest::files_hash() const {
  json::Value map = json::object_of(files);
  // Paths and names come from checked UTF-8, but a hash must never throw:
  // a stray invalid byte is replaced rather than aborting the comparison.
  const std::string text = map.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  auto digest = crypto::blake3({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return hex::encode(digest);
}

VectorOrder compare(const VersionVector& a, const VersionVector& b) {
  const bool a_under_b = dominated(a, b);
  const bool b_under_a = dominated(b, a);
  if (a_under_b && b_under_a) return VectorOrder::Equal;
  if (b_under_a) return VectorOrder::Newer;
  if (a_under_b) return VectorOrder::Older;
  return VectorOrder::Concurrent;
}

VersionVector vv_max(const VersionVector& a, const VersionVector& b) {
  VersionVector out = a;
  for (const auto& [device, n] : b) {
    uint64_t& mine = out[device];
    mine = std::max(mine, n);
  }
  return out;
}

MergeOutcome merge(const std::optional<FileState>& local, const FileState& remote) {
  if (!local) return {MergeOutcome::Type::TakeRemote, std::nullopt, std::nullopt};
  switch (compare(local->version, remote.version)) {
    case VectorOrder::Equal:
    case VectorOrder::Newer: return {MergeOutcome::Type::KeepLocal, std::nullopt, std::nullopt};
    case VectorOrder::Older: return {MergeOutcome::Type::TakeRemote, std::nullopt, std::nullopt};
    case VectorOrder::Concurrent: break;
  }
  const VersionVector v = vv_max(local->version, remote.version);
  // A live file beats a deletion.
  if (local->deleted != remote.deleted) return merged(local->deleted ? remote : *local, v);
  if (local->content_hash != remote.content_hash) {
    const FileState& winner = later(*local, remote);
    const FileState& loser = &winner == &remote ? *local : remote;
    return merged(winner, v, loser);
  }
  if (local->meta == remote.meta) return merged(*local, v);
  return merged(later(*local, remote), v);
}

std::string conflict_path(std::string_view path, const FileState& loser) {
  // Eight characters, never cutting a UTF-8 sequence.
  std::string_view by = loser.modified_by.str();
  size_t cut = 0, count = 0;
  names::for_each_char(by, [&](char32_t, size_t i, size_t len) {
    if (count++ < 8) cut = i + len;
  });
  const std::string tag = fmt::format("conflict-{}-{}", by.substr(0, cut), loser.modified_clock);

  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0)
    return fmt::format("{}{}.{}{}", dir, name.substr(0, dot), tag, name.substr(dot));
  return fmt::format("{}{}.{}", dir, name, tag);
}

bool more_recent(const FileState& a, const FileState& b) {
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return a.path < b.path;
}

void sort_by_recency(std::vector<FileState>& states) { std::stable_sort(states.begin(), states.end(), more_recent); }

}  // namespace brimlo::manifest
