#include <algorithm>

#include <fmt/format.h>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/membership3/session.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kLog = "brimlo::membership3::session";

using engine::membership::PendingFolderKey;
using engine::membership::PendingVaultKey;

}  // namespace

Result<std::vector<PendingKey>> Membership::resume_pending(const std::vector<PendingKey>& entries) {
  std::vector<PendingKey> done;
  for (const PendingKey& entry : entries) {
    bool finished = false;
    if (const auto* folder = std::get_if<PendingFolderKey>(&entry)) {
      finished = BRIMLO_TRY(resume_folder(*folder));
    } else {
      finished = BRIMLO_TRY(resume_vault(std::get<PendingVaultKey>(entry)));
    }
    if (finished) done.push_back(engine::membership::clone(entry));
  }
  return done;
}

Result<bool> Membership::resume_folder(const PendingFolderKey& entry) {
  const Id16& folder = entry.folder;
  const uint32_t n = entry.epoch;
  if (!folders.get(folder)) return true;

  bool own_grant_written = false;
  if (const FolderKeys* held = granted.get(folder)) {
    if (auto k = held->keys.find(n); k != held->keys.end()) {
      // Another key under this number: the epoch went to another owner.
      if (!(k->second == entry.k9)) return true;
      own_grant_written = true;
    }
  }

  if (!own_grant_written) {
    const StreamRef stream{Kind::ShareEpoch, folder, {}, {}, {}};
    auto written = BRIMLO_TRY(numbered(storages, vault_id, Kind::ShareEpoch, stream.prefix().value_or(""),
                                       signer_keys()));
    auto records = written.find(n);
    if (records == written.end()) return false;  // the record never reached a storage
    RecordsRefused scratch;
    const bool ours = std::any_of(records->second.begin(), records->second.end(), [&](const Numbered& r) {
      return r.device == device_id && open_epoch_record(folder, n, entry.k9, r.parts, scratch).ok();
    });
    if (!ours) return true;

    log::warn(kLog, "finishing epoch {} of folder {}: it was started here and not completed", n, hex::encode(folder));
    FolderKeys keys;
    if (const FolderKeys* held = granted.get(folder)) keys = clone_keys(*held);
    keys.folder = folder;
    keys.dedup_key = entry.k11.clone();
    keys.keys.insert_or_assign(n, entry.k9.clone());
    const Role role = folders.get(folder)->role(device_id).value_or(Role::Owner);
    BRIMLO_TRY(write_grant(keys, n, device_id, role));
    BRIMLO_TRY(refresh());
  }

  const auto epochs = folders.epochs.find(folder);
  const FolderKeys* held = granted.get(folder);
  if (epochs == folders.epochs.end() || !held || !held->keys.contains(n)) return false;
  const auto rec = epochs->second.records.find(n);
  if (rec == epochs->second.records.end()) return false;
  const FolderEpochRecord record = rec->second;
  const FolderKeys keys = clone_keys(*held);

  // The folder record that drops the removed members may not have been written.
  const FolderState* state = folders.get(folder);
  std::vector<Denied> removals;
  for (const Removed& r : record.removed) {
    if (state && state->role(r.device)) removals.push_back(Denied{r.device, Stamp{clock_high + 1, device_id}});
  }
  if (!removals.empty())
    BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {}, std::move(removals), {}));

  std::set<Id16> holding;
  const std::string prefix = fmt::format("vault/grants/{}/{:010}/", hex::encode(folder), n);
  for (Storage* storage : storages) {
    for (const std::string& name : BRIMLO_TRY(storage->list(prefix))) {
      if (auto parsed = record::RecordName::parse_as(Kind::Grant, name); parsed && parsed->recipient)
        holding.insert(*parsed->recipient);
    }
  }
  for (const Participant& p : record.participants) {
    if (p.device == device_id || holding.contains(p.device) || removed.contains(p.device)) continue;
    const auto d = devices.devices.find(p.device);
    if (d == devices.devices.end() || !kem::EncapsKey::from_bytes(d->second.first.kem_public).ok()) continue;
    BRIMLO_TRY(write_grant(keys, n, p.device, p.role));
  }

  BRIMLO_TRY(refresh());
  if (const FolderState* now = folders.get(folder); now && !now->keys.empty()) {
    BRIMLO_TRY(refresh_member_grants(folder));
    BRIMLO_TRY(refresh());
  }
  return true;
}

Result<bool> Membership::resume_vault(const PendingVaultKey& entry) {
  const uint32_t n = entry.epoch;
  bool own_grant_written = false;
  if (const crypto::SecretKey* held = vault_keys.get(n)) {
    if (!(*held == entry.k3)) return true;
    own_grant_written = true;
  }

  if (!own_grant_written) {
    const auto written = BRIMLO_TRY(numbered(storages, vault_id, Kind::Epoch, "vault/epochs/", signer_keys()));
    const auto records = written.find(n);
    if (records == written.end()) return false;
    if (std::none_of(records->second.begin(), records->second.end(),
                     [&](const Numbered& r) { return r.device == device_id; }))
      return true;
    auto chain = walk_vault_chain(storages, vault_id, n, entry.k3, vault_kept);
    if (!chain.ok() || chain->opened.empty() || chain->opened.front().parts.front().device != device_id) return true;
    for (const auto& [epoch, key] : chain->keys.all()) {
      if (!vault_keys.get(epoch)) vault_keys.insert(epoch, key.clone());
    }
    log::warn(kLog, "finishing vault epoch {}: it was started here and not completed", n);
    BRIMLO_TRY(write_vault_grant(n, entry.k3.clone(), device_id));
    BRIMLO_TRY(refresh());
  }

  for (const auto& [device, cutoff] : entry.targets) {
    if (revocations.contains(device) || !devices.devices.contains(device)) continue;
    std::optional<std::vector<StreamCut>> cuts;
    if (entry.cuts) {
      cuts.emplace();
      for (const auto& [cut_device, list] : *entry.cuts) {
        if (cut_device == device) *cuts = list;
      }
    }
    if (revocation_writer) {
      BRIMLO_TRY(revocation_writer(device, cutoff, entry.wipe, n, std::move(cuts)));
    } else {
      BRIMLO_TRY(write_revocation(device, cutoff, entry.wipe, n, std::move(cuts)));
    }
  }
  BRIMLO_TRY(grant_missing_vault_keys());
  BRIMLO_TRY(refresh());
  return true;
}

}  // namespace brimlo::membership3
