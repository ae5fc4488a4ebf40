#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "core/engine/membership_pending.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/membership3/session.h"
#include "core/record/pad.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kLog = "brimlo::membership3::session";

// The streams whose records a removed device's cut-offs bound.
constexpr std::string_view kCutPrefixes[] = {"vault/folders/", "vault/grants/", "vault/escrow/"};

bool cut_kind(Kind kind, const Id16& scope) {
  if (kind == Kind::Folder || kind == Kind::Escrow) return true;
  // Vault-wide grants are never cut.
  return kind == Kind::Grant && scope != record::kZeroId;
}

// Whether one stored part is the device's own, whole and signed by it.
bool signed_part(std::span<const uint8_t> bytes, const record::RecordName& name, const Id16& vault,
                 const crypto::VerifyingKey& key) {
  auto part = record::SignedRecord::decode(bytes);
  if (!part.ok()) return false;
  const record::SignedRecord& p = part.value();
  if (p.device != name.device || p.kind != static_cast<uint8_t>(name.kind) || p.seq != name.seq || p.vault != vault)
    return false;
  return !p.body.empty() && crypto::blake3(p.body) == p.hash && p.verify_signature(key).ok();
}

}  // namespace

Result<std::vector<StreamCut>> Membership::signed_stream_cuts(const Id16& device) const {
  std::vector<StreamCut> out;
  auto d = devices.devices.find(device);
  if (d == devices.devices.end()) return out;
  auto key = crypto::VerifyingKey::from_bytes(d->second.first.signing_key);
  if (!key.ok()) return out;

  using StreamKey = std::tuple<uint8_t, Id16, uint32_t, Id16>;
  std::map<StreamKey, std::set<uint64_t>> kept;
  for (Storage* storage : storages) {
    for (std::string_view prefix : kCutPrefixes) {
      for (const auto& name : BRIMLO_TRY(storage->list(prefix))) {
        std::optional<record::RecordName> parsed;
        for (uint8_t k = 1; k <= record::kKindCount && !parsed; ++k) {
          parsed = record::RecordName::parse_as(static_cast<Kind>(k), name);
        }
        if (!parsed || parsed->device != device || !cut_kind(parsed->kind, parsed->scope)) continue;
        auto bytes = storage->get_bounded(name, record::kMaxPart);
        if (!bytes.ok() || !*bytes || !signed_part(**bytes, *parsed, vault_id, *key)) continue;
        kept[{static_cast<uint8_t>(parsed->kind), parsed->scope, parsed->epoch.value_or(0),
              parsed->recipient.value_or(record::kZeroId)}]
            .insert(parsed->seq);
      }
    }
  }
  for (const auto& [stream, seqs] : kept) {
    // Up to the first gap: what lies beyond one is not the device's to count.
    uint64_t n = 0;
    while (seqs.contains(n + 1)) ++n;
    if (n == 0) continue;
    const auto& [kind, scope, epoch, recipient] = stream;
    out.push_back(StreamCut{kind, scope, epoch, recipient, n});
  }
  return out;
}

Status Membership::write_revocation(const Id16& device, uint64_t cutoff_seq, bool wipe, uint32_t epoch,
                                    std::optional<std::vector<StreamCut>> cuts) {
  RevocationRecord body;
  body.device = device;
  auto d = devices.devices.find(device);
  body.name = d != devices.devices.end() ? d->second.first.name : hex::encode(device);
  body.by = device_id;
  body.cutoff_seq = cutoff_seq;
  body.wipe = wipe;
  body.epoch = epoch;
  body.cuts = std::move(cuts);
  const StreamRef stream{Kind::Revocation, device, device_id, {}, {}};
  auto written = writer().write(ring(), stream, std::nullopt, record::KeyId::registry(0), body);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<RemovalReport> Membership::remove_devices_at(const std::vector<std::pair<Id16, uint64_t>>& targets, bool wipe,
                                                    const crypto::SecretKey* recovery_key, int attempt) {
  if (targets.empty()) return Error("no device to remove");
  std::set<Id16> set;
  for (const auto& [device, cutoff] : targets) set.insert(device);
  for (const Id16& device : set) {
    if (device == device_id) return Error("a device cannot remove itself");
    if (!devices.devices.contains(device) || removed.contains(device))
      return Error::fmt("{} is not a current device of the vault", hex::encode(device));
  }
  if (auto forks = unresolved_vault_forks(); !forks.empty()) {
    return Error::fmt(
        "two devices wrote key epoch {0} at once; keep one first (`brimlo device resolve-epoch {0} --keep <device>`)",
        forks.front());
  }
  if (vault_keys.all().empty()) return Error("no vault key");
  const uint32_t previous = vault_keys.newest_epoch();
  const crypto::SecretKey previous_key = vault_keys.get(previous)->clone();

  const auto written = BRIMLO_TRY(numbered(storages, vault_id, Kind::Epoch, "vault/epochs/", signer_keys()));
  const uint32_t listed = BRIMLO_TRY(highest_listed(storages, "vault/epochs/", Kind::Epoch));
  if (!written.empty() && written.rbegin()->first > previous)
    return Error("another device changed the vault keys and this device has not received them yet; sync, then try again");

  std::vector<Id16> remaining;
  for (const auto& [device, entry] : devices.devices) {
    if (!set.contains(device) && !removed.contains(device)) remaining.push_back(device);
  }
  if (remaining.empty()) return Error("cannot remove the last full device of the vault");
  const uint32_t highest = std::max(previous, listed);
  if (highest == UINT32_MAX) return Error("no vault epoch number is left");
  const uint32_t epoch = highest + 1;

  const crypto::SecretKey key = crypto::SecretKey::generate();
  DeviceCuts cuts;
  for (const Id16& device : set) cuts.emplace_back(device, BRIMLO_TRY(signed_stream_cuts(device)));
  auto cuts_of = [&](const Id16& device) {
    for (const auto& [d, list] : cuts) {
      if (d == device) return list;
    }
    return std::vector<StreamCut>{};
  };

  engine::membership::PendingVaultKey pending;
  pending.epoch = epoch;
  pending.k3 = key.clone();
  pending.targets = targets;
  pending.wipe = wipe;
  pending.cuts = cuts;
  auto journal = [&](bool add) -> Status {
    if (!pending_hook) return {};
    return pending_hook(PendingKey(engine::membership::PendingVaultKey{pending.epoch, pending.k3.clone(),
                                                                       pending.targets, pending.wipe, pending.cuts}),
                        add);
  };
  BRIMLO_TRY(journal(true));

  VaultEpochRecord record;
  record.epoch = epoch;
  record.issuer = device_id;
  record.previous = previous;
  record.previous_key = previous_key.clone();
  record.devices = remaining;
  record.removed.assign(set.begin(), set.end());
  {
    KeyRing keys = ring();
    keys.extra.emplace_back(record::KeyId::epoch(epoch), epoch_record_key(key));
    const StreamRef stream{Kind::Epoch, {}, device_id, {}, {}};
    auto placed = writer().write(keys, stream, uint64_t{epoch}, record::KeyId::epoch(epoch), record);
    if (!placed.ok()) {
      if (!is_taken(placed.error())) return std::move(placed).error();
      // Another device started this epoch first: take its keys and start again from there.
      (void)journal(false);
      BRIMLO_TRY(refresh());
      if (attempt < 3 && vault_keys.newest_epoch() > previous)
        return remove_devices_at(targets, wipe, recovery_key, attempt + 1);
      return std::move(placed).error();
    }
  }
  vault_keys.insert(epoch, key.clone());

  std::vector<Id16> recipients;
  for (const Id16& device : remaining) {
    const auto& entry = devices.devices.at(device).first;
    if (kem::EncapsKey::from_bytes(entry.kem_public).ok() && !org_held.contains(device)) recipients.push_back(device);
  }
  std::stable_partition(recipients.begin(), recipients.end(), [&](const Id16& d) { return d == device_id; });

  RemovalReport report;
  report.epoch = epoch;
  auto rest = recipients.begin();
  if (rest != recipients.end() && *rest == device_id) {
    BRIMLO_TRY(write_vault_grant(epoch, key.clone(), device_id));
    report.keys_sent_to.push_back(device_id);
    ++rest;
  }
  for (const auto& [device, cutoff] : targets) {
    BRIMLO_TRY(write_revocation(device, cutoff, wipe, epoch, cuts_of(device)));
  }
  for (; rest != recipients.end(); ++rest) {
    BRIMLO_TRY(write_vault_grant(epoch, key.clone(), *rest));
    report.keys_sent_to.push_back(*rest);
  }
  BRIMLO_TRY(refresh());
  if (auto cleared = journal(false); !cleared.ok())
    log::warn(kLog, "a finished vault epoch stays listed as pending: {:#}", cleared.error());
  BRIMLO_TRY(claim_recovered_folders());

  // Chosen first: starting a folder epoch reads the session again.
  std::vector<std::pair<Id16, std::vector<Removed>>> touched;
  for (const auto& [folder, state] : folders.folders) {
    if (state.removed) continue;
    std::vector<Removed> gone;
    for (const auto& [device, cutoff] : targets) {
      if (state.role(device)) gone.push_back(Removed{device, cutoff});
    }
    if (!gone.empty()) touched.emplace_back(folder, std::move(gone));
  }
  for (auto& [folder, gone] : touched) {
    const uint32_t current = folder_epochs(folder).current();
    if (!owner_at(folder, current) || !granted.holds(folder, current)) {
      report.not_rekeyed.push_back(folder);
      continue;
    }
    auto started = start_folder_epoch_at(folder, std::move(gone), recovery_key);
    if (started.ok()) {
      report.rekeyed.emplace_back(folder, started->epoch);
    } else {
      log::warn(kLog, "folder {} was not re-keyed after the removal: {:#}", hex::encode(folder), started.error());
      report.not_rekeyed.push_back(folder);
    }
  }
  return report;
}

std::vector<std::pair<Id16, uint32_t>> Membership::rekey_after_removals(const crypto::SecretKey* recovery_key) {
  std::vector<std::pair<Id16, uint32_t>> out;
  if (own_revocation || !unresolved_vault_forks().empty()) return out;
  std::vector<Id16> selected;
  for (const auto& [folder, state] : folders.folders) {
    if (state.removed) continue;
    const FolderEpochs epochs = folder_epochs(folder);
    const uint32_t current = epochs.current();
    if (!epochs.unresolved().empty()) continue;
    // A newer epoch that this device cannot open yet: another owner is already at it.
    const std::string prefix = fmt::format("vault/folder-epochs/{}/", hex::encode(folder));
    auto listed = highest_listed(storages, prefix, Kind::ShareEpoch);
    if (!listed.ok() || *listed > current) continue;
    if (!owner_at(folder, current) || !granted.holds(folder, current)) continue;
    const auto participants = state.participants();
    const bool lists_removed = std::any_of(participants.begin(), participants.end(), [&](const Participant& p) {
      return removed.contains(p.device) && !epochs.removed_at(p.device, current);
    });
    if (lists_removed) selected.push_back(folder);
  }
  for (const Id16& folder : selected) {
    auto started = start_folder_epoch_at(folder, {}, recovery_key);
    if (started.ok()) {
      out.emplace_back(folder, started->epoch);
    } else {
      log::warn(kLog, "folder {} still lists a device removed from the vault and was not re-keyed: {:#}",
                hex::encode(folder), started.error());
    }
  }
  return out;
}

}  // namespace brimlo::membership3
