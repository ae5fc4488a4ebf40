#include "core/engine/folder_state.h"
#include "core/json_write.h"

#include <array>

namespace brimlo::engine {

namespace {

constexpr std::array<std::string_view, 3> kKinds = {"added", "modified", "deleted"};

}  // namespace

std::string_view to_text(ChangeKind kind) { return kKinds[static_cast<size_t>(kind)]; }

Status read_into(const json::Value& v, ChangeKind& out) {
  if (!v.is_string()) return json::invalid_type(v, "a ChangeKind");
  const auto& text = v.get_ref<const std::string&>();
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (text == kKinds[i]) {
      out = static_cast<ChangeKind>(i);
      return {};
    }
  return json::unknown_variant(text, kKinds);
}

json::Value LocalIndexEntry::to_json() const {
  json::Value out = json::Value::object();
  out["size"] = size;
  out["mtime"] = mtime;
  out["content_hash"] = content_hash;
  if (meta_seen) out["meta_seen"] = meta_seen->to_json();
  return out;
}

Result<LocalIndexEntry> LocalIndexEntry::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct LocalIndexEntry", {}, false));
  LocalIndexEntry e;
  BRIMLO_TRY(f.req("size", e.size));
  BRIMLO_TRY(f.req("mtime", e.mtime));
  BRIMLO_TRY(f.req("content_hash", e.content_hash));
  if (const json::Value* m = BRIMLO_TRY(f.find("meta_seen"))) e.meta_seen = BRIMLO_TRY(fsmeta::FileMeta::from_json(*m));
  return e;
}

json::Value HeldDeletions::to_json() const {
  json::Value out = json::Value::object();
  if (from_device) out["from_device"] = from_device->str();
  out["detected_utc"] = detected_utc;
  out["of_files"] = of_files;
  out["paths"] = json::array_of(paths);
  if (!remote.empty()) out["remote"] = json::object_of(remote);
  return out;
}

Result<HeldDeletions> HeldDeletions::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct HeldDeletions", {}, false));
  HeldDeletions h;
  BRIMLO_TRY(f.opt("from_device", h.from_device));
  BRIMLO_TRY(f.req("detected_utc", h.detected_utc));
  BRIMLO_TRY(f.req("of_files", h.of_files));
  BRIMLO_TRY(f.req("paths", h.paths));
  BRIMLO_TRY(f.opt("remote", h.remote));
  return h;
}

bool FolderState::holds_files() const {
  for (const auto& [path, file] : files)
    if (!file.deleted && !file.chunks.empty()) return true;
  return false;
}

uint64_t FolderState::live_files() const {
  uint64_t n = 0;
  for (const auto& [path, file] : files) n += file.deleted ? 0 : 1;
  return n;
}

json::Value FolderState::to_json() const {
  json::Value out = json::Value::object();
  out["files"] = json::object_of(files);
  out["local_index"] = json::object_of(local_index);
  json::Value seen = json::Value::object();
  for (const auto& [device, seq] : last_seen) seen[device.str()] = seq;
  out["last_seen"] = std::move(seen);
  out["published_seq"] = published_seq;
  out["published_hash"] = published_hash;
  out["pinned"] = json::array_of(pinned);
  out["thumbs_done"] = json::array_of(thumbs_done);
  out["thumbs_rev"] = thumbs_rev;
  out["thumbs_replicated"] = json::array_of(thumbs_replicated);
  json::Value acc = json::Value::object();
  for (const auto& [path, t] : accessed) acc[path] = t;
  out["accessed"] = std::move(acc);
  out["pending_remote"] = json::object_of(pending_remote);
  out["block_cache"] = block_cache;
  if (!unreadable.empty()) out["unreadable"] = json::array_of(unreadable);
  if (!local_names.empty()) out["local_names"] = local_names.to_json();
  if (held) out["held"] = held->to_json();
  if (!not_applied.empty()) out["not_applied"] = json::object_of(not_applied);
  if (!local_changes.empty()) {
    json::Value changes = json::Value::object();
    for (const auto& [path, kind] : local_changes) changes[path] = std::string(to_text(kind));
    out["local_changes"] = std::move(changes);
  }
  if (!ignored_remote.empty()) out["ignored_remote"] = json::object_of(ignored_remote);
  if (deletions_deferred) out["deletions_deferred"] = true;
  return out;
}

Result<FolderState> FolderState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct FolderState", {}, false));
  FolderState s;
  BRIMLO_TRY(f.req("files", s.files));
  BRIMLO_TRY(f.req("local_index", s.local_index));
  std::map<std::string, uint64_t> seen;
  BRIMLO_TRY(f.req("last_seen", seen));
  for (auto& [device, seq] : seen) s.last_seen[BRIMLO_TRY(Id::from_hex(device))] = seq;
  BRIMLO_TRY(f.req("published_seq", s.published_seq));
  BRIMLO_TRY(f.req("published_hash", s.published_hash));
  BRIMLO_TRY(f.opt("pinned", s.pinned));
  BRIMLO_TRY(f.opt("thumbs_done", s.thumbs_done));
  BRIMLO_TRY(f.opt("thumbs_rev", s.thumbs_rev));
  BRIMLO_TRY(f.opt("thumbs_replicated", s.thumbs_replicated));
  BRIMLO_TRY(f.opt("accessed", s.accessed));
  BRIMLO_TRY(f.opt("pending_remote", s.pending_remote));
  BRIMLO_TRY(f.opt("block_cache", s.block_cache));
  BRIMLO_TRY(f.opt("unreadable", s.unreadable));
  if (const json::Value* n = BRIMLO_TRY(f.find("local_names"))) s.local_names = BRIMLO_TRY(names::LocalNames::from_json(*n));
  BRIMLO_TRY(f.opt("held", s.held));
  BRIMLO_TRY(f.opt("not_applied", s.not_applied));
  BRIMLO_TRY(f.opt("local_changes", s.local_changes));
  BRIMLO_TRY(f.opt("ignored_remote", s.ignored_remote));
  BRIMLO_TRY(f.opt("deletions_deferred", s.deletions_deferred));
  return s;
}

bool unreadable_covers(const std::set<std::string>& unreadable, std::string_view path) {
  if (unreadable.empty()) return false;
  if (unreadable.contains("") || unreadable.contains(std::string(path))) return true;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    if (unreadable.contains(std::string(path.substr(0, slash)))) return true;
  return false;
}

}  // namespace brimlo::engine
