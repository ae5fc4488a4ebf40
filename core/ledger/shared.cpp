#include "core/ledger/shared.h"

#include <span>
#include <system_error>

#include "core/env/clock.h"
#include "core/record/signer.h"
#include "core/signing.h"
#include "core/json_write.h"

namespace brimlo::ledger {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBaseFields[] = {"seq", "key_id", "head_hash"};
constexpr std::string_view kHeadFields[] = {"seq", "hash", "forked", "base", "dropped"};
constexpr std::string_view kHeadsFields[] = {"heads"};
constexpr std::string_view kRescanFields[] = {"devices", "batches", "checkpoints", "damaged"};

}  // namespace

json::Value Base::to_json() const {
  json::Value v = json::Value::object();
  v["seq"] = seq;
  v["key_id"] = key_id;
  v["head_hash"] = head_hash;
  return v;
}

Result<Base> Base::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Base", kBaseFields));
  Base b;
  BRIMLO_TRY(f.req("seq", b.seq));
  BRIMLO_TRY(f.req("key_id", b.key_id));
  BRIMLO_TRY(f.req("head_hash", b.head_hash));
  return b;
}

json::Value Head::to_json() const {
  json::Value v = json::Value::object();
  v["seq"] = seq;
  v["hash"] = hash ? json::Value(*hash) : json::Value(nullptr);
  v["forked"] = forked;
  if (base) v["base"] = base->to_json();
  v["dropped"] = dropped;
  return v;
}

Result<Head> Head::from_json(const json::Value& v) {
  // The array form may leave out the trailing `base` and `dropped`.
  std::span<const std::string_view> order(kHeadFields);
  if (v.is_array() && v.size() >= 3 && v.size() < order.size()) order = order.first(v.size());
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Head", order));
  Head h;
  BRIMLO_TRY(f.req("seq", h.seq));
  BRIMLO_TRY(f.opt("hash", h.hash));
  BRIMLO_TRY(f.req("forked", h.forked));
  const json::Value* base = BRIMLO_TRY(f.find("base"));
  if (base && !base->is_null()) h.base = BRIMLO_TRY(Base::from_json(*base));
  BRIMLO_TRY(f.opt("dropped", h.dropped));
  return h;
}

Result<Heads> heads_from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct HeadsFile", kHeadsFields));
  const json::Value* map = BRIMLO_TRY(f.find("heads"));
  if (!map) return Error("missing field `heads`");
  if (!map->is_object()) return json::invalid_type(*map, "a map");
  Heads heads;
  for (const auto& [device, head] : json::members(*map))
    heads[std::string(device)] = BRIMLO_TRY(Head::from_json(*head));
  return heads;
}

json::Value heads_to_json(const Heads& heads) {
  json::Value v = json::Value::object();
  v["heads"] = json::object_of(heads);
  return v;
}

json::Value Rescan::to_json() const {
  json::Value v = json::Value::object();
  v["devices"] = devices;
  v["batches"] = batches;
  v["checkpoints"] = checkpoints;
  v["damaged"] = damaged;
  return v;
}

Result<Rescan> Rescan::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Rescan", kRescanFields));
  Rescan r;
  BRIMLO_TRY(f.req("devices", r.devices));
  BRIMLO_TRY(f.req("batches", r.batches));
  BRIMLO_TRY(f.req("checkpoints", r.checkpoints));
  const json::Value* damaged = BRIMLO_TRY(f.find("damaged"));
  if (!damaged) return Error("missing field `damaged`");
  if (!damaged->is_array()) return json::invalid_type(*damaged, "a sequence");
  for (const auto& item : *damaged) {
    std::string name;
    BRIMLO_TRY(json::read_into(item, name));
    r.damaged.push_back(std::move(name));
  }
  return r;
}

namespace {

// Something can be examined at the path (a dangling link counts).
bool taken(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

}  // namespace

Result<fs::path> set_aside(const fs::path& path) {
  const std::string name = path.filename().string();
  const int64_t secs = env::unix_now();
  fs::path candidate = path.parent_path() / fmt::format("{}.damaged-{}", name, secs);
  for (uint64_t n = 2; taken(candidate); ++n)
    candidate = path.parent_path() / fmt::format("{}.damaged-{}-{}", name, secs, n);
  std::error_code ec;
  fs::rename(path, candidate, ec);
  if (ec) return Error::os(ec.value(), fmt::format("rename {} to {}", path.string(), candidate.string()));
  return candidate;
}

std::string device_id_for(const crypto::VerifyingKey& key) {
  return record::hex16(record::device_id_of(key.to_bytes()));
}

}  // namespace brimlo::ledger
