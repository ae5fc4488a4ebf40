#include "core/engine/trash_entry.h"
#include "core/json_write.h"

namespace brimlo {

json::Value TrashEntry::to_json() const {
  json::Value j = json::Value::object();
  j["id"] = id;
  j["path"] = path;
  j["size"] = size;
  j["mtime"] = mtime;
  j["content_hash"] = content_hash;
  j["chunks"] = json::array_of(chunks);
  j["deleted_utc"] = deleted_utc;
  j["deleted_by"] = deleted_by;
  j["clock"] = clock;
  if (author) j["author"] = author->str();
  return j;
}

Result<TrashEntry> TrashEntry::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"id",          "path",       "size",  "mtime",  "content_hash",
                                                 "chunks",      "deleted_utc", "deleted_by", "clock", "author"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct TrashEntry", kFields, false));
  TrashEntry e;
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

json::Value TrashRemoval::to_json() const {
  json::Value j = json::Value::object();
  j["utc"] = utc;
  j["by"] = by;
  j["restored"] = restored;
  j["deleted_utc"] = deleted_utc;
  j["lamport"] = lamport;
  return j;
}

Result<TrashRemoval> TrashRemoval::from_json(const json::Value& v) {
  static constexpr std::string_view kFields[] = {"utc", "by", "restored", "deleted_utc", "lamport"};
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct TrashRemoval", kFields, false));
  TrashRemoval r;
  BRIMLO_TRY(f.req("utc", r.utc));
  BRIMLO_TRY(f.req("by", r.by));
  BRIMLO_TRY(f.req("restored", r.restored));
  BRIMLO_TRY(f.req("deleted_utc", r.deleted_utc));
  BRIMLO_TRY(f.opt("lamport", r.lamport));
  return r;
}

}  // namespace brimlo
