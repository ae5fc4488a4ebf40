#include "core/engine/status.h"

namespace brimlo::engine {

namespace {

template <typename T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value string_map(const std::map<std::string, std::string>& m) {
  json::Value v = json::Value::object();
  for (const auto& [k, x] : m) v[k] = x;
  return v;
}

}  // namespace

json::Value FolderStatus::to_json() const {
  json::Value v = json::Value::object();
  v["folder_id"] = folder_id;
  v["name"] = name;
  v["path"] = or_null(path);
  v["has_key"] = has_key;
  v["files"] = files;
  v["bytes"] = bytes;
  v["last_change_utc"] = or_null(last_change_utc);
  v["chunks"] = counts.chunks;
  v["chunks_without_storage_copy"] = counts.chunks_without_storage_copy;
  v["chunks_verified_elsewhere"] = counts.chunks_verified_elsewhere;
  v["protection"] = protection.to_json();
  v["published_seq"] = published_seq;
  v["shared"] = shared;
  v["read_only"] = read_only;
  v["selective"] = selective;
  v["plain"] = plain;
  v["placeholders"] = placeholders;
  v["pinned"] = pinned;
  v["blocks"] = counts.blocks_json();
  v["policy"] = or_null(policy);
  v["strongroom"] = or_null(strongroom);
  v["mode"] = mode;
  v["deletion_guard"] = deletion_guard;
  if (paused) v["paused"] = *paused;
  if (held_deletions) v["held_deletions"] = *held_deletions;
  v["remote_not_applied"] = remote_not_applied;
  v["local_changes"] = local_changes;
  v["min_free"] = or_null(min_free);
  v["min_free_text"] = min_free_text;
  return v;
}

json::Value StatusReport::to_json() const {
  json::Value v = json::Value::object();
  v["vault_id"] = vault_id;
  v["device_id"] = device_id;
  v["device_name"] = device_name;
  v["format_version"] = format_version;
  v["storages"] = storages;
  v["devices"] = string_map(devices);
  v["revoked"] = string_map(revoked);
  v["key_epoch"] = key_epoch;
  v["replicas"] = string_map(replicas);
  v["members"] = string_map(members);
  v["member"] = member;
  json::Value rows = json::Value::array();
  for (const FolderStatus& f : folders) rows.push_back(f.to_json());
  v["folders"] = std::move(rows);
  v["ledger_batches"] = ledger_batches;
  v["lamport"] = lamport;
  v["forked_devices"] = forked_devices;
  json::Value carriers = json::Value::object();
  for (const auto& [k, names] : carrier_for) carriers[k] = names;
  v["carrier_for"] = std::move(carriers);
  if (!storages_down.empty()) v["storages_down"] = storages_down;
  if (org) v["org"] = *org;
  v["ledger_health"] = ledger_health;
  if (!credentials_to_rotate.empty()) v["credentials_to_rotate"] = credentials_to_rotate;
  return v;
}

}  // namespace brimlo::engine
