#include "core/engine/protection/protection.h"

#include <algorithm>

#include "core/engine/storage_lookup.h"

namespace brimlo::engine::protection {

Class ClassTable::class_of(std::string_view storage) const {
  if (storage.starts_with("replica:") || classes.empty()) return Class::Devices;
  auto it = classes.find(std::string(storage));
  return it == classes.end() ? Class::Devices : it->second;
}

ClassTable class_table(const std::vector<StorageSpec>& storages) {
  ClassTable t;
  for (const StorageSpec& spec : storages) {
    if (is_carrier(spec)) {
      t.carriers.insert(spec.name());
      continue;
    }
    const bool disk = std::holds_alternative<StorageSpec::LocalDir>(spec.v) ||
                      std::holds_alternative<StorageSpec::Pool>(spec.v);
    t.classes[spec.name()] = disk ? Class::Disks : Class::Cloud;  // the later of two equal names counts
  }
  return t;
}

double percent(uint64_t x, uint64_t total) {
  if (total == 0) return 0.0;
  if (x >= total) return 100.0;
  const auto tenths = static_cast<uint64_t>(static_cast<unsigned __int128>(x) * 1000 / total);
  return std::min(static_cast<double>(tenths) / 10.0, 99.9);
}

json::Value ClassCoverage::to_json() const {
  json::Value v = json::Value::object();
  v["bytes"] = bytes;
  v["pct"] = pct;
  v["blocks"] = blocks;
  v["verified_bytes"] = verified_bytes;
  v["verified_pct"] = verified_pct;
  return v;
}

json::Value Protection::to_json() const {
  json::Value v = json::Value::object();
  v["state"] = state;
  v["pct"] = pct;
  v["total_bytes"] = total_bytes;
  v["total_blocks"] = total_blocks;
  v["cloud"] = cloud.to_json();
  v["disks"] = disks.to_json();
  v["devices"] = devices.to_json();
  v["external_bytes"] = external_bytes;
  v["unprotected_bytes"] = unprotected_bytes;
  v["unprotected_blocks"] = unprotected_blocks;
  v["missing_bytes"] = missing_bytes;
  v["policy_state"] = policy_state ? json::Value(*policy_state) : json::Value(nullptr);
  return v;
}

Protection protection_of(const ClassTable& table, const std::vector<ObjectCover>& objects,
                         std::optional<std::string> policy_state) {
  Protection p;
  ClassCoverage* by_class[] = {&p.cloud, &p.disks, &p.devices};
  for (const ObjectCover& o : objects) {
    bool present[3] = {false, false, false}, verified[3] = {false, false, false};
    for (const StorageCopy& c : o.copies) {
      if (table.carriers.contains(c.storage)) continue;
      const auto k = static_cast<size_t>(table.class_of(c.storage));
      present[k] = true;
      verified[k] = verified[k] || c.verified;
    }
    if (o.on_devices) present[static_cast<size_t>(Class::Devices)] = true;
    for (size_t k = 0; k < 3; ++k) {
      if (!present[k]) continue;
      by_class[k]->bytes += o.size;
      by_class[k]->blocks += 1;
      if (verified[k]) by_class[k]->verified_bytes += o.size;
    }
    p.total_bytes += o.size;
    p.total_blocks += 1;
    if (!present[0] && !present[1]) {
      p.unprotected_bytes += o.size;
      p.unprotected_blocks += 1;
      if (!present[2]) p.missing_bytes += o.size;
    } else {
      p.external_bytes += o.size;
    }
  }
  p.pct = percent(p.external_bytes, p.total_bytes);
  for (ClassCoverage* c : by_class) {
    c->pct = percent(c->bytes, p.total_bytes);
    c->verified_pct = percent(c->verified_bytes, p.total_bytes);
  }
  if (p.total_bytes == 0)
    p.state = "empty";
  else if (p.cloud.bytes == p.total_bytes)
    p.state = "cloud";
  else if (p.disks.bytes == p.total_bytes)
    p.state = "disks";
  else if (p.external_bytes == p.total_bytes)
    p.state = "mixed";
  else if (p.external_bytes == 0)
    p.state = "device";
  else
    p.state = "partial";
  p.policy_state = std::move(policy_state);
  return p;
}

json::Value BlockCounts::blocks_json() const {
  json::Value v = json::Value::object();
  v["verified_here"] = verified_here;
  v["verified_away"] = verified_away;
  v["stored_here"] = stored_here;
  v["stored_away"] = stored_away;
  v["local_only"] = local_only;
  v["missing"] = missing;
  return v;
}

BlockCounts block_counts(const std::set<std::string>& carriers, const std::vector<ChunkCover>& chunks) {
  BlockCounts b;
  for (const ChunkCover& c : chunks) {
    ++b.chunks;
    bool any = false, checked = false;
    for (const StorageCopy& copy : c.copies) {
      if (carriers.contains(copy.storage)) continue;
      any = true;
      checked = checked || copy.verified;
    }
    if (!any) {
      ++b.chunks_without_storage_copy;
      ++(c.local ? b.local_only : b.missing);
    } else if (checked) {
      ++b.chunks_verified_elsewhere;
      ++(c.local ? b.verified_here : b.verified_away);
    } else {
      ++(c.local ? b.stored_here : b.stored_away);
    }
  }
  return b;
}

}  // namespace brimlo::engine::protection
