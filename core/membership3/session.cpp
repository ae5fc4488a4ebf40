#include "core/membership3/session.h"

#include <algorithm>
#include <type_traits>

#include "core/engine/membership_pending.h"
#include "core/membership3/trust.h"

namespace brimlo::membership3 {

static_assert(std::is_same_v<PendingKey, engine::membership::PendingKey>, "the hook takes the journal's own entries");

Result<Membership> Membership::open_with_admins(const Id16& vault, std::vector<Storage*> storages,
                                                std::shared_ptr<const crypto::SigningKey> signing_key,
                                                std::shared_ptr<const kem::DecapsKey> kem_key, VaultKeys vault_keys,
                                                std::map<uint32_t, Id16> vault_kept,
                                                std::optional<std::set<Id16>> admins) {
  Membership m;
  m.vault_id = vault;
  m.device_id = membership3::device_id(signing_key->verifying_key());
  m.signing_key = std::move(signing_key);
  m.kem_key = std::move(kem_key);
  m.storages = std::move(storages);
  m.vault_keys = std::move(vault_keys);
  m.vault_kept = std::move(vault_kept);
  m.admins = std::move(admins);
  BRIMLO_TRY(m.refresh());
  return m;
}

KeyRing Membership::ring() const {
  KeyRing r(vault_keys, device_id);
  r.own_decaps = kem_key.get();
  r.devices = &devices;
  r.granted = &granted;
  r.members = &members;
  return r;
}

Writer Membership::writer() const {
  Writer w;
  w.vault = vault_id;
  w.device = device_id;
  w.storages = write_targets.value_or(storages);
  w.signing_key = signing_key;
  w.local = local_stores;
  return w;
}

KeyOf Membership::signer_keys() const {
  auto keys = std::make_shared<std::map<Id16, crypto::VerifyingKey>>();
  for (const auto& [id, entry] : devices.devices) {
    if (auto k = crypto::VerifyingKey::from_bytes(entry.first.signing_key); k.ok()) keys->emplace(id, *k);
  }
  return [keys](const Id16& device) -> std::optional<crypto::VerifyingKey> {
    auto it = keys->find(device);
    if (it == keys->end()) return std::nullopt;
    return it->second;
  };
}

Result<std::map<uint64_t, std::vector<Numbered>>> Membership::read_epoch_records(const KeyOf& key_of) const {
  auto found = BRIMLO_TRY(numbered(storages, vault_id, Kind::Epoch, "vault/epochs/", key_of));
  for (auto it = found.begin(); it != found.end();) {
    auto& records = it->second;
    if (admins) std::erase_if(records, [&](const Numbered& n) { return !admins->contains(n.device); });
    if (it->first > UINT32_MAX || records.empty()) {
      it = found.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

Status Membership::read_devices() {
  KeyRing keys(vault_keys, device_id);
  devices = BRIMLO_TRY(DeviceRegistry::read(storages, vault_id, keys, refused));
  return {};
}

Status Membership::refresh() {
  refused = RecordsRefused{};
  BRIMLO_TRY(read_devices());

  {
    const auto found = BRIMLO_TRY(read_epoch_records(signer_keys()));
    vault_forks.clear();
    vault_epochs_seen.clear();
    for (const auto& [seq, records] : found) {
      const auto epoch = static_cast<uint32_t>(seq);
      vault_epochs_seen.insert(epoch);
      if (records.size() < 2) continue;
      auto& starters = vault_forks[epoch];
      for (const auto& n : records) starters.insert(n.device);
      vault_kept.try_emplace(epoch, *starters.rbegin());
    }
  }

  if (BRIMLO_TRY(adopt_vault_grants())) BRIMLO_TRY(read_devices());
  BRIMLO_TRY(read_vault_epochs());

  {
    const KeyRing keys(vault_keys, device_id);
    const Trust trust(devices, removed);
    folders = BRIMLO_TRY(FolderRegistry::read_with(storages, vault_id, keys, trust, refused, removed));
  }

  MemberRegistry rebuilt;
  for (const auto& [folder, state] : folders.folders) {
    for (const auto& [device, k] : state.keys) {
      rebuilt.insert(MemberDevice{k.name, k.signing_key, k.kem_public, device, folder});
    }
  }
  members = std::move(rebuilt);

  BRIMLO_TRY(read_folder_keys());

  {
    const KeyRing keys(vault_keys, device_id);
    const Trust trust(devices, removed, &folders);
    strongrooms = BRIMLO_TRY(read_strongrooms(storages, vault_id, keys, trust, refused));
  }
  std::set<Id16> strongroom_ids;
  for (const auto& [folder, record] : strongrooms) strongroom_ids.insert(folder);
  folders.dedupe_names(&strongroom_ids);

  for (const auto& [folder, state] : folders.folders) clock_high = std::max(clock_high, state.max_counter);
  for (const auto& [device, entry] : devices.devices) clock_high = std::max(clock_high, entry.first.stamp.counter);
  return {};
}

FolderEpochs Membership::folder_epochs(const Id16& folder) const {
  auto it = folders.epochs.find(folder);
  return it == folders.epochs.end() ? FolderEpochs{} : it->second;
}

std::optional<Directory> Membership::directory(const Id16& folder) const {
  const FolderState* state = folders.get(folder);
  if (!state) return std::nullopt;

  // Where each device's ledger counts up to: the folder's removals, then the
  // vault's revocations, which win.
  std::map<Id16, uint64_t> cutoffs;
  if (auto e = folders.epochs.find(folder); e != folders.epochs.end()) {
    for (const auto& [n, record] : e->second.records) {
      for (const auto& r : record.removed) cutoffs.insert_or_assign(r.device, r.cutoff_seq);
    }
  }
  for (const auto& [device, revocation] : revocations) cutoffs.insert_or_assign(device, revocation.cutoff_seq);

  const Stamp now{clock_high + 1, device_id};
  Directory out;
  out.stamp = now;
  out.name = state->name;
  out.creator = state->creator;
  for (const auto& [device, role] : state->roles) {
    DirectoryEntry entry;
    entry.device = device;
    if (auto d = devices.devices.find(device); d != devices.devices.end()) {
      const DeviceRecord& r = d->second.first;
      entry.name = r.name;
      entry.signing_key = r.signing_key;
      entry.kem_public = r.kem_public;
      entry.vault_device = true;
    } else if (auto k = state->keys.find(device); k != state->keys.end()) {
      entry.name = k->second.name;
      entry.signing_key = k->second.signing_key;
      entry.kem_public = k->second.kem_public;
    } else {
      continue;
    }
    if (auto h = state->history.find(device); h != state->history.end()) entry.history = h->second;
    if (removed.contains(device)) entry.history.emplace_back(now, std::nullopt);
    if (entry.history.size() > kMaxRoleHistory) {
      entry.history.erase(entry.history.begin(),
                          entry.history.end() - static_cast<ptrdiff_t>(kMaxRoleHistory));
    }
    if (auto c = cutoffs.find(device); c != cutoffs.end()) entry.cutoff_seq = c->second;
    out.entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace brimlo::membership3
