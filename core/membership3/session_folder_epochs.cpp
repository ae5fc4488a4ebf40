#include <algorithm>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/membership3/session.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kLog = "brimlo::membership3::session";

bool listed(const std::vector<Removed>& list, const Id16& device) {
  return std::any_of(list.begin(), list.end(), [&](const Removed& r) { return r.device == device; });
}

}  // namespace

Result<EpochStart> Membership::start_folder_epoch_at(const Id16& folder, std::vector<Removed> removed_devices,
                                                     const crypto::SecretKey* recovery_key, uint32_t attempt) {
  const FolderEpochs epochs = folder_epochs(folder);
  if (const auto forks = epochs.unresolved(); !forks.empty())
    return Error::fmt("two owners started folder epoch {} at once; keep one first", forks.front());
  const uint32_t current = epochs.current();
  if (!epochs.writers.empty() && epochs.writers.rbegin()->first > current)
    return Error("another owner started a newer epoch of this folder; sync, then try again");
  if (folders.role(device_id, folder, current) != Role::Owner)
    return Error("this device is not an owner of the folder");
  if (listed(removed_devices, device_id)) return Error("a device cannot remove itself from a folder");
  const FolderKeys* held = granted.get(folder);
  if (!held || !held->keys.contains(current)) return Error("this device does not hold the folder's current key");
  const FolderState* state = folders.get(folder);
  if (!state) return Error::fmt("no folder {}", hex::encode(folder));

  // Devices revoked from the vault lose the folder too, even when the caller did not name them.
  const std::vector<Participant> participants = state->participants();
  for (const Participant& p : participants) {
    if (!removed.contains(p.device) || epochs.removed_at(p.device, current) || listed(removed_devices, p.device))
      continue;
    const auto rev = revocations.find(p.device);
    removed_devices.push_back(Removed{p.device, rev == revocations.end() ? 0 : rev->second.cutoff_seq});
  }
  std::vector<Participant> remaining;
  for (const Participant& p : participants) {
    if (!listed(removed_devices, p.device) && !removed.contains(p.device) && !epochs.removed_at(p.device, current))
      remaining.push_back(p);
  }

  const StreamRef stream{Kind::ShareEpoch, folder, device_id, {}, {}};
  const uint32_t highest = BRIMLO_TRY(highest_listed(storages, stream.prefix().value_or(""), Kind::ShareEpoch));
  const uint32_t base = std::max(current, highest);
  if (base == UINT32_MAX) return Error("no folder epoch number is left");
  const uint32_t epoch = base + 1;

  const PendingKey entry =
      engine::membership::PendingFolderKey{folder, epoch, crypto::SecretKey::generate(), held->dedup_key.clone()};
  const crypto::SecretKey& k9 = std::get<engine::membership::PendingFolderKey>(entry).k9;
  if (pending_hook) BRIMLO_TRY(pending_hook(entry, true));

  KeyRing sealing(vault_keys, device_id);
  const record::KeyId meta = record::KeyId::meta(folder, epoch);
  sealing.extra.emplace_back(meta,
                             k9.derive_with_prefix(crypto::kFormat3, "folder-metadata", {std::span<const uint8_t>(folder)}));
  FolderEpochRecord record;
  record.folder = folder;
  record.epoch = epoch;
  record.issuer = device_id;
  record.participants = remaining;
  record.removed = removed_devices;
  auto placed = writer().write(sealing, stream, epoch, meta, record);
  if (!placed.ok()) {
    if (!is_taken(placed.error())) return std::move(placed).error();
    // Another owner took the number: this key goes nowhere.
    if (pending_hook) (void)pending_hook(entry, false);
    BRIMLO_TRY(refresh());
    if (attempt < 3 && folder_epochs(folder).current() > current)
      return start_folder_epoch_at(folder, std::move(removed_devices), recovery_key, attempt + 1);
    return std::move(placed).error();
  }

  EpochStart out;
  out.folder = folder;
  out.epoch = epoch;
  out.keys = clone_keys(*held);
  out.keys.keys.insert_or_assign(epoch, k9.clone());
  granted.add(clone_keys(out.keys));

  const auto own = std::find_if(remaining.begin(), remaining.end(),
                                [&](const Participant& p) { return p.device == device_id; });
  if (own != remaining.end()) {
    BRIMLO_TRY(write_grant(out.keys, epoch, device_id, own->role));
    out.granted.push_back(device_id);
  }
  if (!removed_devices.empty()) {
    const Stamp stamp{clock_high + 1, device_id};
    std::vector<Denied> removals;
    for (const Removed& r : removed_devices) removals.push_back(Denied{r.device, stamp});
    BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {}, std::move(removals), {}));
  }
  std::vector<Id16> later;
  for (const Participant& p : remaining) {
    if (p.device == device_id) continue;
    const auto d = devices.devices.find(p.device);
    if (d != devices.devices.end() && kem::EncapsKey::from_bytes(d->second.first.kem_public).ok()) {
      BRIMLO_TRY(write_grant(out.keys, epoch, p.device, p.role));
      out.granted.push_back(p.device);
    } else if (state->keys.contains(p.device)) {
      later.push_back(p.device);
    } else {
      out.missing.push_back(p.device);
    }
  }
  if (recovery_key) {
    BRIMLO_TRY(write_escrow(out.keys, epoch, *recovery_key));
    out.escrowed = true;
  }
  BRIMLO_TRY(refresh());
  if (!later.empty()) {
    BRIMLO_TRY(refresh_member_grants(folder));
    out.granted.insert(out.granted.end(), later.begin(), later.end());
    BRIMLO_TRY(refresh());
  }
  if (pending_hook) {
    if (Status s = pending_hook(entry, false); !s.ok())
      log::warn(kLog, "a finished folder epoch stays listed as pending: {:#}", s.error());
  }
  return out;
}

Status Membership::resolve_folder_epoch(const Id16& folder, uint32_t epoch, const Id16& keep) {
  FolderEpochs epochs = folder_epochs(folder);
  BRIMLO_TRY(epochs.resolve(epoch, keep));
  folder_fork_choices.insert_or_assign({folder, epoch}, keep);
  return refresh();
}

}  // namespace brimlo::membership3
