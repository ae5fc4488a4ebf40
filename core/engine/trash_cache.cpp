// The trash cache file of a folder and the small rules on trash entries.
#include "core/engine/trash_cache.h"

#include <fmt/format.h>

#include "core/engine/engine.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/names.h"
#include "core/record/kinds.h"
#include "core/util.h"
#include "core/json_write.h"

namespace brimlo {

namespace {

constexpr std::string_view kTarget = "brimlo::engine::trash";

}  // namespace

json::Value RemoteTrash::to_json() const {
  json::Value j = json::Value::object();
  j["written_utc"] = written_utc;
  j["entries"] = json::array_of(entries);
  j["removed"] = json::object_of(removed);
  j["versions"] = json::array_of(versions);
  return j;
}

Result<RemoteTrash> RemoteTrash::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"written_utc", "entries", "removed", "versions"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct RemoteTrash", kFields, false));
  RemoteTrash r;
  BRIMLO_TRY(f.req("written_utc", r.written_utc));
  BRIMLO_TRY(f.req("entries", r.entries));
  BRIMLO_TRY(f.opt("removed", r.removed));
  BRIMLO_TRY(f.opt("versions", r.versions));
  return r;
}

json::Value TrashCache::to_json() const {
  json::Value j = json::Value::object();
  j["own"] = json::array_of(own);
  j["own_removed"] = json::object_of(own_removed);
  j["published_utc"] = published_utc;
  j["published_hash"] = published_hash;
  j["read_utc"] = read_utc;
  j["remote"] = json::object_of(remote);
  j["queued"] = queued;
  j["own_versions"] = json::array_of(own_versions);
  j["versions_gone"] = versions_gone;
  if (writer3) j["writer3"] = writer3->to_json();
  j["remote3"] = json::object_of(remote3);
  return j;
}

Result<TrashCache> TrashCache::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"own",    "own_removed", "published_utc", "published_hash",
                                                 "read_utc", "remote",    "queued",        "own_versions",
                                                 "versions_gone", "writer3", "remote3"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct TrashCache", kFields, false));
  TrashCache c;
  BRIMLO_TRY(f.opt("own", c.own));
  BRIMLO_TRY(f.opt("own_removed", c.own_removed));
  BRIMLO_TRY(f.opt("published_utc", c.published_utc));
  BRIMLO_TRY(f.opt("published_hash", c.published_hash));
  BRIMLO_TRY(f.opt("read_utc", c.read_utc));
  BRIMLO_TRY(f.opt("remote", c.remote));
  BRIMLO_TRY(f.opt("queued", c.queued));
  BRIMLO_TRY(f.opt("own_versions", c.own_versions));
  BRIMLO_TRY(f.opt("versions_gone", c.versions_gone));
  BRIMLO_TRY(f.opt("writer3", c.writer3));
  BRIMLO_TRY(f.opt("remote3", c.remote3));
  return c;
}

namespace engine::trash {

std::string entry_id(std::string_view folder, std::string_view path, std::string_view device, uint64_t clock) {
  const auto f = record::parse_id16(folder);
  const auto d = record::parse_id16(device);
  if (!f || !d) return "";
  return record::hex16(trash3::entry_id(*f, path, *d, clock));
}

TrashEntry entry_of(manifest::FileState previous, std::string_view folder, std::string_view device, uint64_t clock,
                    int64_t now) {
  TrashEntry e;
  e.id = entry_id(folder, previous.path, device, clock);
  e.path = std::move(previous.path);
  e.size = previous.size;
  e.mtime = previous.mtime;
  e.content_hash = std::move(previous.content_hash);
  e.chunks = std::move(previous.chunks);
  e.deleted_utc = now;
  e.deleted_by = std::string(device);
  e.clock = clock;
  if (!previous.modified_by.empty()) e.author = previous.modified_by;
  return e;
}

bool entry_valid(const TrashEntry& entry, std::string_view folder, std::string_view device) {
  if (entry.deleted_by != device) return false;
  if (entry.id != entry_id(folder, entry.path, device, entry.clock)) return false;
  if (!names::check_synced_path(entry.path).ok()) return false;
  if (entry.chunks.empty()) return entry.size == 0;
  uint64_t sum = 0;
  for (const manifest::ChunkRef& c : entry.chunks) {
    if (c.size < 1 || c.size > 16'777'216) return false;
    if (__builtin_add_overflow(sum, c.size, &sum)) return false;
  }
  return sum == entry.size;
}

std::string restored_name(std::string_view path, uint32_t n) {
  const size_t slash = path.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string tag = n <= 1 ? std::string(" (restored)") : fmt::format(" (restored {})", n);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{}{}{}", dir, name, tag);
  return fmt::format("{}{}{}{}", dir, name.substr(0, dot), tag, name.substr(dot));
}

}  // namespace engine::trash

std::filesystem::path Engine::trash_cache_path(const std::filesystem::path& home, const Id& folder) {
  return home / "state" / "trash" / (folder.str() + ".json");
}

TrashCache Engine::load_trash_cache(const std::filesystem::path& home, const Id& folder) {
  const std::filesystem::path path = trash_cache_path(home, folder);
  auto read = util::read_json_or_default<TrashCache>(path);
  if (read.ok()) return std::move(read).value();
  // A damaged cache read as empty would be overwritten by the next save, and
  // this device's earlier entries would be forgotten everywhere at the next
  // publication: keep the file aside instead.
  std::filesystem::path aside = path;
  aside += fmt::format(".damaged-{}", engine::now_secs());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    log::warn(kTarget, "the trash cache {} cannot be read ({}) nor set aside: {}", path.string(),
              read.error().full(), ec.message());
  } else {
    log::warn(kTarget, "the trash cache {} cannot be read ({}); it was set aside as {}", path.string(),
              read.error().full(), aside.filename().string());
  }
  return TrashCache{};
}

Status Engine::save_trash_cache(const std::filesystem::path& home, const Id& folder, const TrashCache& cache) {
  return util::write_json(trash_cache_path(home, folder), cache);
}

}  // namespace brimlo
