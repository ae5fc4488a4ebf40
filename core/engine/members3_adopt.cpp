// Adopting a membership session's result into the device directory: folder
// keys, vault key epochs, the clock, the folder records of the keyring and the
// device cache.
#include "core/engine/engine.h"
#include "core/engine/engine_parts.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/logging/redact.h"
#include "core/membership3/keys.h"

namespace brimlo {

namespace {

json::Value details_json(const membership3::DeviceDetails& d) {
  json::Value v = json::Value::object();
  v["os"] = d.os;
  v["os_version"] = d.os_version;
  v["model"] = d.model;
  v["arch"] = d.arch;
  v["app_version"] = d.app_version;
  v["platform"] = d.platform;
  v["updated_utc"] = d.updated_utc;
  v["last_sync_utc"] = d.last_sync_utc ? json::Value(*d.last_sync_utc) : json::Value(nullptr);
  return v;
}

Id id_of(const record::Id16& id) { return Id::from_text_unchecked(hex::encode(id)); }

SecretText key_hex(const crypto::SecretKey& key) { return SecretText(hex::encode(key.bytes())); }

Result<crypto::SecretKey> key_from(const SecretText& text) { return crypto::SecretKey::from_hex(text.view()); }

// The highest logical time the snapshot's devices and folders carry.
uint64_t highest_time(const engine::Members3& m) {
  uint64_t high = 0;
  for (const auto& [id, entry] : m.devices.devices) high = std::max(high, entry.first.stamp.counter);
  for (const auto& [id, folder] : m.folders.folders) {
    high = std::max(high, folder.max_counter);
    if (folder.removed) high = std::max(high, folder.removed->counter);
    for (const auto& [device, role] : folder.roles) high = std::max(high, role.second.counter);
  }
  return high;
}

template <typename Map>
bool same_ids(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first) return false;
  return true;
}

}  // namespace

const engine::Members3& Engine::members3() const { return ledger3().core().members; }

Result<std::vector<membership3::FolderKeys>> Engine::keyring_keys() const {
  std::vector<membership3::FolderKeys> out;
  for (const auto& [id, record] : keyring_.folders) {
    auto folder = engine::bin(id.str());
    if (!folder.ok() || record.k11_hex.view().empty() || !record.live()) continue;
    membership3::FolderKeys keys;
    keys.folder = *folder;
    if (!record.key_hex.view().empty()) keys.keys.insert_or_assign(0, BRIMLO_TRY(key_from(record.key_hex)));
    for (const auto& [epoch, text] : record.epoch_keys) keys.keys.insert_or_assign(epoch, BRIMLO_TRY(key_from(text)));
    if (keys.keys.empty()) continue;
    keys.dedup_key = BRIMLO_TRY(key_from(record.k11_hex));
    out.push_back(std::move(keys));
  }
  return out;
}

Status Engine::adopt_members(engine::Members3 snapshot, membership3::VaultKeys session_keys) {
  // Keys the keyring holds for folders the session could not open.
  for (auto& keys : BRIMLO_TRY(keyring_keys()))
    if (!snapshot.granted.get(keys.folder)) snapshot.granted.add(std::move(keys));

  bool inserted = false;
  for (const auto& [epoch, key] : session_keys.all()) {
    if (vault_epochs_.keys.contains(epoch)) continue;
    logging::redact::register_key(key.bytes());
    vault_epochs_.keys.emplace(epoch, key.clone());
    inserted = true;
  }
  session_keys = membership3::VaultKeys{};  // wipes what was not taken
  if (inserted) BRIMLO_TRY(save_epochs());

  const uint64_t high = highest_time(snapshot);
  ledger3().core().members = std::move(snapshot);
  BRIMLO_TRY(observe_clock(high));
  const engine::Members3& m = members3();

  bool changed = false;
  std::vector<Id> forget;
  const auto now = static_cast<int64_t>(engine::now_secs());
  for (const auto& [fid, state] : m.folders.folders) {
    const Id id = id_of(fid);
    auto held = keyring_.folders.find(id);
    if (state.removed) {
      if (held != keyring_.folders.end() && held->second.live()) forget.push_back(id);
      continue;
    }
    if (held == keyring_.folders.end()) {
      vault::FolderRecord fresh;
      fresh.folder_id = id;
      fresh.name = state.display_name;
      fresh.created_by = hex::encode(state.creator);
      fresh.created_utc = now;
      held = keyring_.folders.emplace(id, std::move(fresh)).first;
      changed = true;
    }
    vault::FolderRecord& rec = held->second;
    const std::string& name = state.display_name.empty() ? state.name : state.display_name;
    const bool shared = !state.keys.empty();
    if (rec.name != name) rec.name = name, changed = true;
    if (rec.shared != shared) rec.shared = shared, changed = true;
    if (auto sr = m.strongrooms.find(fid); sr != m.strongrooms.end()) {
      if (auto info = sr->second.info(); info.ok() && rec.strongroom != *info)
        rec.strongroom = std::move(*info), changed = true;
    }
    if (!rec.backup) {
      if (auto it = state.settings.find("backup"); it != state.settings.end()) {
        if (auto v = json::parse(it->second); v.ok())
          if (auto info = vault::BackupInfo::from_json(*v); info.ok()) rec.backup = std::move(*info), changed = true;
      }
    }
    if (const membership3::FolderKeys* keys = m.granted.get(fid)) {
      for (const auto& [epoch, key] : keys->keys) {
        SecretText text = key_hex(key);
        SecretText& slot = epoch == 0 ? rec.key_hex : rec.epoch_keys[epoch];
        if (!(slot == text)) slot = std::move(text), changed = true;
      }
      if (SecretText k11 = key_hex(keys->dedup_key); !(rec.k11_hex == k11)) rec.k11_hex = std::move(k11), changed = true;
    }
  }
  for (const Id& id : forget) {
    BRIMLO_TRY(forget_folder_here(id, now));
    changed = true;
  }
  if (changed) BRIMLO_TRY(keyring_.save(home_, keys_.master, local_vault_.vault_id, local_vault_.device_id));

  return adopt_device_cache(m);
}

Status Engine::forget_folder_here(const Id& folder, int64_t when) {
  auto& mounts = config_.folders;
  const auto before = mounts.size();
  std::erase_if(mounts, [&](const vault::FolderMount& m) { return m.folder_id == folder.str(); });
  if (mounts.size() != before) BRIMLO_TRY(config_.save(home_));
  if (auto it = keyring_.folders.find(folder); it != keyring_.folders.end()) it->second.removed_utc = when;
  return {};
}

Status Engine::adopt_device_cache(const engine::Members3& m) {
  engine::DeviceCache& cache = device_cache_;
  vault::DeviceMap devices;
  std::map<std::string, json::Value> details;
  std::map<std::string, uint32_t> record_epochs;
  const auto now = static_cast<int64_t>(engine::now_secs());
  for (const auto& [did, entry] : m.devices.devices) {
    const auto& [record, epoch] = entry;
    const Id id = id_of(did);
    vault::DeviceRecord row;
    row.device_id = id;
    row.name = record.name;
    row.pubkey_hex = hex::encode(record.signing_key);
    auto old = cache.devices.find(id);
    row.enrolled_utc = old == cache.devices.end() ? now : old->second.enrolled_utc;
    devices.emplace(id, std::move(row));
    if (record.details) details.emplace(id.str(), details_json(*record.details));
    if (epoch != 0) record_epochs.emplace(id.str(), epoch);
  }
  vault::DeviceMap members;
  for (const auto& [key, member] : m.members.members()) {
    const Id id = id_of(member.device);
    vault::DeviceRecord row;
    row.device_id = id;
    row.name = member.name;
    row.pubkey_hex = hex::encode(member.signing_key);
    members.insert_or_assign(id, std::move(row));
  }
  std::map<std::string, engine::Revoked> revoked;
  for (const auto& did : m.revoked) {
    engine::Revoked r;
    if (auto it = m.revocations.find(did); it != m.revocations.end()) {
      r.by = hex::encode(it->second.by);
      r.cutoff_seq = it->second.cutoff_seq;
      r.wipe = it->second.wipe;
    } else if (auto cut = m.cutoffs.find(did); cut != m.cutoffs.end()) {
      r.cutoff_seq = cut->second;
    }
    revoked.emplace(hex::encode(did), std::move(r));
  }
  const bool changed = !same_ids(devices, cache.devices) || !same_ids(members, cache.members) ||
                       !same_ids(revoked, cache.revoked) || record_epochs != cache.record_epochs ||
                       details != cache.details;
  cache.devices = std::move(devices);
  cache.details = std::move(details);
  cache.record_epochs = std::move(record_epochs);
  cache.members = std::move(members);
  cache.revoked = std::move(revoked);
  if (changed) BRIMLO_TRY(save_devices());
  return {};
}

}  // namespace brimlo
