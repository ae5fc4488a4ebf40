#include "core/engine/repair/damage.h"

#include <algorithm>
#include <span>

#include "core/engine/verify/verify.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/util.h"

namespace brimlo {

namespace engine::repair {

namespace {
constexpr std::string_view kFields[] = {"folder",   "chunk",     "object",    "storage", "kind",
                                        "found_by", "found_utc", "retry_utc", "reason"};
constexpr std::string_view kStateFields[] = {"queue",          "last_run_utc", "last", "last_error",
                                             "total_repaired", "notified"};
}  // namespace

json::Value Damage::to_json() const {
  json::Value v = json::Value::object();
  v["folder"] = folder;
  v["chunk"] = chunk;
  v["object"] = object;
  v["storage"] = storage;
  v["kind"] = kind == DamageKind::Corrupt ? "corrupt" : "missing";
  v["found_by"] = found_by;
  v["found_utc"] = found_utc;
  v["retry_utc"] = retry_utc;
  v["reason"] = reason ? json::Value(*reason) : json::Value(nullptr);
  return v;
}

Result<Damage> Damage::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Damage", kFields, false));
  Damage d;
  BRIMLO_TRY(f.req("folder", d.folder));
  BRIMLO_TRY(f.req("chunk", d.chunk));
  BRIMLO_TRY(f.req("object", d.object));
  BRIMLO_TRY(f.req("storage", d.storage));
  std::string kind;
  BRIMLO_TRY(f.req("kind", kind));
  if (kind == "corrupt")
    d.kind = DamageKind::Corrupt;
  else if (kind == "missing")
    d.kind = DamageKind::Missing;
  else
    return Error::fmt("unknown variant `{}`, expected `missing` or `corrupt`", kind);
  BRIMLO_TRY(f.req("found_by", d.found_by));
  BRIMLO_TRY(f.req("found_utc", d.found_utc));
  BRIMLO_TRY(f.opt("retry_utc", d.retry_utc));
  BRIMLO_TRY(f.opt("reason", d.reason));
  return d;
}

json::Value RepairState::to_json() const {
  json::Value v = json::Value::object();
  json::Value q = json::Value::array();
  for (const Damage& d : queue) q.push_back(d.to_json());
  v["queue"] = std::move(q);
  for (const auto& [k, x] : rest.items()) v[k] = x;
  return v;
}

Result<RepairState> RepairState::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct RepairState", kStateFields, false));
  RepairState s;
  BRIMLO_TRY(f.opt("queue", s.queue));
  for (std::string_view key : std::span(kStateFields).subspan(1))
    if (const json::Value* x = BRIMLO_TRY(f.find(key))) s.rest[std::string(key)] = *x;
  return s;
}

void merge_damage(std::vector<Damage>& queue, std::vector<Damage> found) {
  for (Damage& d : found) {
    auto same = std::ranges::find_if(
        queue, [&](const Damage& q) { return q.object == d.object && q.storage == d.storage; });
    if (same == queue.end()) {
      queue.push_back(std::move(d));
      continue;
    }
    if (d.kind == DamageKind::Corrupt) same->kind = DamageKind::Corrupt;
    same->retry_utc = 0;
  }
}

Damage pack_damage(const ledger3::LedgerView& view, const crypto::Hash32& pack, std::string_view storage,
                   bool corrupt, std::string_view found_by, int64_t found_utc) {
  Damage d;
  const auto folder = view.pack_folder(pack);
  d.folder = folder ? hex::encode(*folder) : std::string(32, '0');
  d.chunk = d.object = hex::encode(pack);
  d.storage = std::string(storage);
  d.kind = corrupt ? DamageKind::Corrupt : DamageKind::Missing;
  d.found_by = std::string(found_by);
  d.found_utc = found_utc;
  return d;
}

}  // namespace engine::repair

Result<uint64_t> engine::repair::queue_damage(const std::filesystem::path& home, const std::vector<Damage>& damage) {
  const std::filesystem::path path = home / "state" / "repair.json";
  // An unreadable queue is not overwritten: the entries in it would be lost.
  auto state = BRIMLO_TRY(util::read_json_or_default<RepairState>(path));
  if (damage.empty()) return state.queue.size();
  merge_damage(state.queue, damage);
  BRIMLO_TRY(util::write_json(path, state));
  return state.queue.size();
}

}  // namespace brimlo
