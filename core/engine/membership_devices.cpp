#include "core/engine/membership_devices.h"

#include <type_traits>

#include "core/engine/engine.h"
#include "core/vault/folder_keys.h"
#include "core/vault/keyring.h"

namespace brimlo::engine {

namespace {

template <typename Map>
const typename Map::mapped_type* find_in(const DeviceCache* cache, Map DeviceCache::*map, const std::string& id) {
  if (!cache) return nullptr;
  const Map& m = cache->*map;
  // Records are kept by id, the rest of the cache by the id's text.
  auto it = [&] {
    if constexpr (std::is_same_v<typename Map::key_type, Id>) return m.find(Id::from_text_unchecked(id));
    else return m.find(id);
  }();
  return it == m.end() ? nullptr : &it->second;
}

std::string short_id(const std::string& id) { return id.substr(0, 8); }

const OrgFacts::Member* roster_entry(const OrgFacts* org, const std::string& id) {
  if (!org || !org->roster) return nullptr;
  for (const OrgFacts::Member& m : *org->roster)
    if (m.device == id) return &m;
  return nullptr;
}

}  // namespace

bool DeviceFacts::in_devices(const std::string& id) const { return find_in(cache, &DeviceCache::devices, id) != nullptr; }

bool DeviceFacts::is_revoked(const std::string& id) const {
  return find_in(cache, &DeviceCache::revoked, id) != nullptr;
}

bool DeviceFacts::belongs(const std::string& id) const {
  if (id == local.device_id.str()) return !removed;
  if (is_revoked(id)) return false;
  if (!in_devices(id)) return false;
  if (!org || !org->roster) return true;
  return roster_entry(org, id) != nullptr;
}

std::optional<crypto::VerifyingKey> DeviceFacts::device_key(const std::string& id) const {
  if (id == local.device_id.str()) return own_key;
  if (const vault::DeviceRecord* rec = find_in(cache, &DeviceCache::devices, id)) {
    auto key = rec->pubkey();
    if (key.ok()) return std::move(key).value();
  }
  return std::nullopt;
}

std::string DeviceFacts::device_name(const std::string& id) const {
  if (id == local.device_id.str()) return local.device_name;
  if (const vault::DeviceRecord* rec = find_in(cache, &DeviceCache::devices, id)) return rec->name;
  if (const vault::DeviceRecord* rec = find_in(cache, &DeviceCache::members, id)) return rec->name;
  return short_id(id);
}

std::optional<ledger::EventScope> DeviceFacts::event_scope(const std::string& id, std::string_view scope) const {
  const bool vault_wide = scope == "ledger" || (scope.size() >= 7 && scope.starts_with("ledger@"));
  if (scope == "replica") {
    if (find_in(cache, &DeviceCache::replicas, id)) return ledger::EventScope::replica();
    return std::nullopt;
  }
  if (!vault_wide) return std::nullopt;
  const bool self = id == local.device_id.str();
  if (self && !local.member) return ledger::EventScope::vault_wide();
  if (!in_devices(id)) return std::nullopt;
  if (belongs(id) && (self || !(org && org->refusal(id)))) return ledger::EventScope::vault_wide();
  if (is_revoked(id)) return ledger::EventScope::vault_wide();
  return std::nullopt;
}

std::optional<std::string> DeviceFacts::org_role(const std::string& id) const {
  if (!org) return std::nullopt;
  if (org->admins.contains(id)) return "admin";
  if (roster_entry(org, id)) return "member";
  return std::nullopt;
}

uint32_t DeviceFacts::key_epoch() const { return vault_keys ? vault_keys->newest_epoch() : 0; }

Result<vault::FolderKeys> folder_keys(const vault::FolderRecord& record) {
  if (!record.key_hex.empty() || !record.epoch_keys.empty()) return record.keys();
  return no_folder_key(record.name);
}

json::Value DeviceInfo::to_json() const {
  json::Value v = json::Value::object();
  v["device_id"] = device_id;
  v["name"] = name;
  v["enrolled_utc"] = enrolled_utc;
  v["this_device"] = this_device;
  v["revoked"] = revoked;
  v["revoked_utc"] = revoked_utc ? json::Value(*revoked_utc) : json::Value(nullptr);
  v["revoked_by"] = revoked_by ? json::Value(*revoked_by) : json::Value(nullptr);
  v["wipe_ordered"] = wipe_ordered;
  v["details"] = details ? *details : json::Value(nullptr);
  if (user) v["user"] = *user;
  if (role) v["role"] = *role;
  return v;
}

std::vector<DeviceInfo> devices_list(const DeviceFacts& facts) {
  auto fill_org = [&](DeviceInfo& row) {
    if (const json::Value* d = find_in(facts.cache, &DeviceCache::details, row.device_id)) row.details = *d;
    if (const OrgFacts::Member* m = roster_entry(facts.org, row.device_id)) row.user = m->user;
    row.role = facts.org_role(row.device_id);
  };
  std::vector<DeviceInfo> rows;
  const std::string& own = facts.local.device_id.str();
  DeviceInfo me;
  me.device_id = own;
  me.name = facts.local.device_name;
  const vault::DeviceRecord* own_rec = find_in(facts.cache, &DeviceCache::devices, own);
  me.enrolled_utc = own_rec ? own_rec->enrolled_utc : facts.local.created_utc;
  me.this_device = true;
  fill_org(me);
  rows.push_back(std::move(me));
  if (!facts.cache) return rows;
  for (const auto& [id, rec] : facts.cache->devices) {
    const std::string& text = id.str();
    if (text == own) continue;
    const bool revoked = facts.is_revoked(text);
    const bool listed = (facts.belongs(text) && !(facts.org && facts.org->refusal(text))) || revoked;
    if (!listed) continue;
    DeviceInfo row;
    row.device_id = text;
    row.name = rec.name;
    row.enrolled_utc = rec.enrolled_utc;
    row.revoked = revoked;
    if (revoked) {
      const Revoked& r = *find_in(facts.cache, &DeviceCache::revoked, text);
      row.revoked_utc = r.issued_utc;
      row.revoked_by = facts.device_name(r.by);
      row.wipe_ordered = r.wipe;
    }
    fill_org(row);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<std::string, std::string>> known_device_names(
    const DeviceFacts& facts, const std::map<std::string, std::string>& view_names) {
  std::map<std::string, std::string> names;
  for (const auto& [id, name] : view_names)
    if (!name.empty()) names[id] = name;
  if (facts.cache) {
    for (const auto& [id, rec] : facts.cache->devices)
      if (!rec.name.empty()) names[id.str()] = rec.name;
  }
  names[facts.local.device_id.str()] = facts.local.device_name;
  return {names.begin(), names.end()};
}

}  // namespace brimlo::engine
