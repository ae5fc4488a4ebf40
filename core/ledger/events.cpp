#include "core/ledger/events.h"

#include <array>

namespace brimlo::ledger {
namespace {

constexpr std::array<std::string_view, 11> kTags = {
    "device_enrolled", "folder_added",     "chunk_stored",     "chunk_on_device", "manifest_published", "storage_retired",
    "chunk_dropped",   "snapshot_taken",   "snapshot_expired", "backup_stopped",  "unknown"};
constexpr std::array<std::string_view, 11> kVariants = {
    "DeviceEnrolled", "FolderAdded",    "ChunkStored",     "ChunkOnDevice", "ManifestPublished", "StorageRetired",
    "ChunkDropped",   "SnapshotTaken",  "SnapshotExpired", "BackupStopped", "Unknown"};

// Field names of each kind, in declaration order.
constexpr std::string_view kEnrolled[] = {"name"};
constexpr std::string_view kFolder[] = {"folder"};
constexpr std::string_view kStored[] = {"folder", "chunk", "object", "storage", "size", "pack"};
constexpr std::string_view kOnDevice[] = {"folder", "chunk", "object", "size"};
constexpr std::string_view kManifest[] = {"folder", "seq", "manifest_hash", "files"};
constexpr std::string_view kStorage[] = {"storage"};
constexpr std::string_view kDropped[] = {"folder", "chunk", "object", "storage"};
constexpr std::string_view kTaken[] = {"backup", "seq", "taken_utc", "expires_utc", "files", "bytes", "snapshot_hash"};
constexpr std::string_view kExpired[] = {"backup", "device", "seq"};
constexpr std::string_view kBackup[] = {"backup"};
constexpr std::string_view kTypeOnly[] = {"type"};

constexpr std::span<const std::string_view> kFieldsOf[] = {kEnrolled, kFolder,  kStored,  kOnDevice, kManifest, kStorage,
                                                           kDropped,  kTaken,   kExpired, kBackup,   {}};

constexpr std::string_view kBatchFields[] = {"device", "seq", "prev", "lamport", "created_utc", "events", "seen"};

Result<Event> read_kind(size_t kind, const json::Fields& f) {
  switch (kind) {
    case 0: {
      DeviceEnrolled e;
      BRIMLO_TRY(f.req("name", e.name));
      return Event(std::move(e));
    }
    case 1: {
      FolderAdded e;
      BRIMLO_TRY(f.req("folder", e.folder));
      return Event(std::move(e));
    }
    case 2: {
      ChunkStored e;
      const json::Value* pack = BRIMLO_TRY(f.find("pack"));
      BRIMLO_TRY(f.req("folder", e.folder));
      BRIMLO_TRY(f.req("chunk", e.chunk));
      BRIMLO_TRY(f.req("object", e.object));
      BRIMLO_TRY(f.req("storage", e.storage));
      BRIMLO_TRY(f.req("size", e.size));
      if (pack && !pack->is_null()) e.pack = BRIMLO_TRY(PackLoc::from_json(*pack));
      return Event(std::move(e));
    }
    case 3: {
      ChunkOnDevice e;
      BRIMLO_TRY(f.req("folder", e.folder));
      BRIMLO_TRY(f.req("chunk", e.chunk));
      BRIMLO_TRY(f.req("object", e.object));
      BRIMLO_TRY(f.req("size", e.size));
      return Event(std::move(e));
    }
    case 4: {
      ManifestPublished e;
      BRIMLO_TRY(f.req("folder", e.folder));
      BRIMLO_TRY(f.req("seq", e.seq));
      BRIMLO_TRY(f.req("manifest_hash", e.manifest_hash));
      BRIMLO_TRY(f.req("files", e.files));
      return Event(std::move(e));
    }
    case 5: {
      StorageRetired e;
      BRIMLO_TRY(f.req("storage", e.storage));
      return Event(std::move(e));
    }
    case 6: {
      ChunkDropped e;
      BRIMLO_TRY(f.req("folder", e.folder));
      BRIMLO_TRY(f.req("chunk", e.chunk));
      BRIMLO_TRY(f.req("object", e.object));
      BRIMLO_TRY(f.req("storage", e.storage));
      return Event(std::move(e));
    }
    case 7: {
      SnapshotTaken e;
      BRIMLO_TRY(f.req("backup", e.backup));
      BRIMLO_TRY(f.req("seq", e.seq));
      BRIMLO_TRY(f.req("taken_utc", e.taken_utc));
      BRIMLO_TRY(f.req("expires_utc", e.expires_utc));
      BRIMLO_TRY(f.req("files", e.files));
      BRIMLO_TRY(f.req("bytes", e.bytes));
      BRIMLO_TRY(f.req("snapshot_hash", e.snapshot_hash));
      return Event(std::move(e));
    }
    case 8: {
      SnapshotExpired e;
      BRIMLO_TRY(f.req("backup", e.backup));
      BRIMLO_TRY(f.req("device", e.device));
      BRIMLO_TRY(f.req("seq", e.seq));
      return Event(std::move(e));
    }
    case 9: {
      BackupStopped e;
      BRIMLO_TRY(f.req("backup", e.backup));
      return Event(std::move(e));
    }
    default:
      return Event(Unknown{});
  }
}

// A tag that matches none of the known kinds, "unknown" included, is Unknown.
size_t kind_of(std::string_view tag) {
  for (size_t k = 0; k + 1 < kTags.size(); ++k)
    if (kTags[k] == tag) return k;
  return kTags.size() - 1;
}

}  // namespace

std::string_view event_tag(const Event& e) { return kTags[e.index()]; }

json::Value event_to_json(const Event& e) {
  json::Value v = json::Value::object();
  v["type"] = std::string(event_tag(e));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, DeviceEnrolled>) {
          v["name"] = x.name;
        } else if constexpr (std::is_same_v<T, FolderAdded>) {
          v["folder"] = x.folder;
        } else if constexpr (std::is_same_v<T, ChunkStored>) {
          v["folder"] = x.folder;
          v["chunk"] = x.chunk;
          v["object"] = x.object;
          v["storage"] = x.storage;
          v["size"] = x.size;
          if (x.pack) v["pack"] = x.pack->to_json();
        } else if constexpr (std::is_same_v<T, ChunkOnDevice>) {
          v["folder"] = x.folder;
          v["chunk"] = x.chunk;
          v["object"] = x.object;
          v["size"] = x.size;
        } else if constexpr (std::is_same_v<T, ManifestPublished>) {
          v["folder"] = x.folder;
          v["seq"] = x.seq;
          v["manifest_hash"] = x.manifest_hash;
          v["files"] = x.files;
        } else if constexpr (std::is_same_v<T, StorageRetired>) {
          v["storage"] = x.storage;
        } else if constexpr (std::is_same_v<T, ChunkDropped>) {
          v["folder"] = x.folder;
          v["chunk"] = x.chunk;
          v["object"] = x.object;
          v["storage"] = x.storage;
        } else if constexpr (std::is_same_v<T, SnapshotTaken>) {
          v["backup"] = x.backup;
          v["seq"] = x.seq;
          v["taken_utc"] = x.taken_utc;
          v["expires_utc"] = x.expires_utc;
          v["files"] = x.files;
          v["bytes"] = x.bytes;
          v["snapshot_hash"] = x.snapshot_hash;
        } else if constexpr (std::is_same_v<T, SnapshotExpired>) {
          v["backup"] = x.backup;
          v["device"] = x.device;
          v["seq"] = x.seq;
        } else if constexpr (std::is_same_v<T, BackupStopped>) {
          v["backup"] = x.backup;
        }
      },
      e);
  return v;
}

Result<Event> event_from_json(const json::Value& v) {
  if (v.is_array()) {
    // The positional form: the tag, then the kind's fields in order.
    if (v.empty())
      return Error("invalid length 0, expected internally tagged enum Event", ErrorKind::InvalidData);
    if (!v[0].is_string()) return json::invalid_type(v[0], "variant identifier");
    size_t kind = kind_of(v[0].get_ref<const std::string&>());
    if (kind == kTags.size() - 1) return Event(Unknown{});
    json::Value rest(v.begin() + 1, v.end());
    std::string what = fmt::format("struct variant Event::{}", kVariants[kind]);
    auto f = BRIMLO_TRY(json::Fields::open_short(rest, what, kFieldsOf[kind]));
    return read_kind(kind, f);
  }
  if (!v.is_object()) return json::invalid_type(v, "internally tagged enum Event");
  auto typed = BRIMLO_TRY(json::Fields::open(v, "internally tagged enum Event", kTypeOnly, false));
  const json::Value* tag = BRIMLO_TRY(typed.find("type"));
  if (!tag) return Error("missing field `type`", ErrorKind::InvalidData);
  if (!tag->is_string()) return json::invalid_type(*tag, "variant identifier");
  size_t kind = kind_of(tag->get_ref<const std::string&>());
  if (kind == kTags.size() - 1) return Event(Unknown{});
  auto f = BRIMLO_TRY(json::Fields::open(v, "", kFieldsOf[kind], false));
  return read_kind(kind, f);
}

Result<std::vector<Event>> events_from_json(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<Event> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(BRIMLO_TRY(event_from_json(e)));
  return out;
}

std::string events_to_text(const std::vector<Event>& events) {
  json::Value list = json::Value::array();
  for (const auto& e : events) list.push_back(event_to_json(e));
  return json::pretty(list);
}

Result<Batch> Batch::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open_short(v, "struct Batch", kBatchFields));
  Batch b;
  // Required fields are tested in declaration order; `prev` and `seen` are optional.
  const json::Value* prev = BRIMLO_TRY(f.find("prev"));
  const json::Value* seen = BRIMLO_TRY(f.find("seen"));
  BRIMLO_TRY(f.req("device", b.device));
  BRIMLO_TRY(f.req("seq", b.seq));
  BRIMLO_TRY(f.req("lamport", b.lamport));
  BRIMLO_TRY(f.req("created_utc", b.created_utc));
  const json::Value* events = BRIMLO_TRY(f.required("events"));
  if (prev) BRIMLO_TRY(json::read_into(*prev, b.prev));
  b.events = BRIMLO_TRY(events_from_json(*events));
  if (seen) {
    if (!seen->is_object()) return json::invalid_type(*seen, "a map");
    for (const auto& [device, value] : json::members(*seen)) {
      uint64_t s = 0;
      BRIMLO_TRY(json::read_into(*value, s));
      b.seen[Id::from_text_unchecked(std::string(device))] = s;
    }
  }
  return b;
}

Result<Batch> Batch::parse(std::string_view text) {
  auto v = BRIMLO_TRY(json::parse(text));
  return from_json(v);
}

}  // namespace brimlo::ledger
