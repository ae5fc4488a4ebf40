#include "core/engine/health_file.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/json.h"
#include "core/json_write.h"

namespace brimlo::engine {
namespace {

constexpr std::array<std::string_view, 5> kRestFields{"since_utc", "last_failure_utc", "next_try_utc", "failures",
                                                      "error"};
constexpr std::array<std::string_view, 4> kFileFields{"down", "ids", "heal", "written"};

// A member this process changed wins; one it left alone keeps the disk's value.
template <typename V>
void merge_entries(std::map<std::string, V>& out, const std::map<std::string, V>& disk,
                   const std::map<std::string, V>& base, const std::map<std::string, V>& ours) {
  out = disk;
  std::set<std::string> names;
  for (const auto& [k, _] : base) names.insert(k);
  for (const auto& [k, _] : ours) names.insert(k);
  for (const auto& name : names) {
    auto b = base.find(name);
    auto o = ours.find(name);
    const bool in_base = b != base.end(), in_ours = o != ours.end();
    if (in_base == in_ours && (!in_ours || b->second == o->second)) continue;
    if (in_ours) out.insert_or_assign(name, o->second);
    else out.erase(name);
  }
}

}  // namespace

json::Value Rest::to_json() const {
  json::Value j = json::Value::object();
  j["since_utc"] = since_utc;
  j["last_failure_utc"] = last_failure_utc;
  j["next_try_utc"] = next_try_utc;
  j["failures"] = failures;
  j["error"] = error;
  return j;
}

Result<Rest> Rest::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct Rest", kRestFields));
  Rest r;
  BRIMLO_TRY(f.req("since_utc", r.since_utc));
  BRIMLO_TRY(f.req("last_failure_utc", r.last_failure_utc));
  BRIMLO_TRY(f.req("next_try_utc", r.next_try_utc));
  BRIMLO_TRY(f.req("failures", r.failures));
  BRIMLO_TRY(f.req("error", r.error));
  return r;
}

json::Value HealthFile::to_json() const {
  // std::map keeps the names in byte order, as the file wants them.
  json::Value j = json::Value::object();
  j["down"] = json::object_of(down);
  json::Value i = json::Value::object();
  for (const auto& [name, id] : ids) i[name] = id;
  j["ids"] = std::move(i);
  json::Value h = json::Value::object();
  for (const auto& [name, names] : heal) {
    json::Value list = json::Value::array();
    for (const auto& n : names) list.push_back(n);
    h[name] = std::move(list);
  }
  j["heal"] = std::move(h);
  json::Value w = json::Value::object();
  for (const auto& [key, seq] : written) w[key] = seq;
  j["written"] = std::move(w);
  return j;
}

Result<HealthFile> HealthFile::from_json(const json::Value& v) {
  auto f = BRIMLO_TRY(json::Fields::open(v, "struct HealthFile", kFileFields, /*allow_array=*/false));
  HealthFile out;
  BRIMLO_TRY(f.opt("down", out.down));
  BRIMLO_TRY(f.opt("ids", out.ids));
  BRIMLO_TRY(f.opt("heal", out.heal));
  BRIMLO_TRY(f.opt("written", out.written));
  return out;
}

void cap_heal(std::set<std::string>& names) {
  while (names.size() > kMaxHealNames) names.erase(names.begin());
}

HealthFile load_health_file(const std::filesystem::path& path) {
  // Whatever cannot be read counts as no record at all.
  auto r = util::read_json_or_default<HealthFile>(path);
  return r.ok() ? std::move(r).value() : HealthFile{};
}

HealthFile merge_health(const HealthFile& disk, const HealthFile& base, const HealthFile& ours) {
  HealthFile out;
  merge_entries(out.down, disk.down, base.down, ours.down);
  merge_entries(out.ids, disk.ids, base.ids, ours.ids);

  out.heal = disk.heal;
  static const std::set<std::string> kNone;
  auto queue = [](const auto& m, const std::string& name) -> const std::set<std::string>& {
    auto it = m.find(name);
    return it == m.end() ? kNone : it->second;
  };
  std::set<std::string> storages;
  for (const auto& [k, _] : base.heal) storages.insert(k);
  for (const auto& [k, _] : ours.heal) storages.insert(k);
  for (const auto& name : storages) {
    const auto& b = queue(base.heal, name);
    const auto& o = queue(ours.heal, name);
    std::set<std::string> merged = queue(disk.heal, name);
    for (const auto& n : b)
      if (!o.contains(n)) merged.erase(n);
    for (const auto& n : o)
      if (!b.contains(n)) merged.insert(n);
    cap_heal(merged);
    if (merged.empty()) out.heal.erase(name);
    else out.heal.insert_or_assign(name, std::move(merged));
  }

  out.written = disk.written;
  for (const auto& [key, seq] : ours.written) {
    auto& slot = out.written[key];
    slot = std::max(slot, seq);
  }
  return out;
}

}  // namespace brimlo::engine
