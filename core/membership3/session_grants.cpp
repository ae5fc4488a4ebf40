#include <algorithm>

#include <fmt/format.h>

#include "core/membership3/session.h"
#include "core/membership3/trust.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kVaultGrants = "vault/grants/vault/";

// Whether a chain that a grant of `epoch` opens may be adopted next to what is held.
bool chain_fits(const VaultChain& chain, uint32_t epoch, const Membership& m) {
  for (const auto& [e, key] : chain.keys.all()) {
    const crypto::SecretKey* held = m.vault_keys.get(e);
    if (held && !(*held == key)) return false;
  }
  if (chain.opened.empty() || chain.opened.front().record.epoch != epoch) return false;
  const auto& members = chain.opened.front().record.devices;
  if (std::find(members.begin(), members.end(), m.device_id) == members.end()) return false;
  for (const auto& opened : chain.opened) {
    const VaultEpochRecord& r = opened.record;
    if (auto kept = m.vault_kept.find(r.epoch); kept != m.vault_kept.end() && kept->second != r.issuer) return false;
    // An epoch seen between this one and the one it follows was skipped over.
    auto between = m.vault_epochs_seen.upper_bound(r.previous);
    if (between != m.vault_epochs_seen.end() && *between < r.epoch) return false;
    if (m.admins && !m.admins->contains(r.issuer)) return false;
  }
  return true;
}

}  // namespace

Status Membership::write_vault_grant(uint32_t epoch, crypto::SecretKey key, const Id16& recipient) {
  VaultGrantRecord grant;
  grant.epoch = epoch;
  grant.recipient = recipient;
  grant.issuer = device_id;
  grant.key = std::move(key);
  const StreamRef stream{Kind::Grant, {}, device_id, epoch, recipient};
  auto written = writer().write(ring(), stream, std::nullopt, record::KeyId::kem(recipient), grant);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<bool> Membership::adopt_vault_grants() {
  std::vector<record::Record<VaultGrantRecord>> grants;
  {
    const KeyRing keys = ring();
    const Trust trust(devices, removed);
    const record::Acceptor acceptor(keys, trust, vault_id);
    for (Storage* storage : storages) {
      const record::RecordStore store(*storage, acceptor);
      for (const auto& stream : BRIMLO_TRY(streams(*storage, Kind::Grant, kVaultGrants))) {
        if (stream.scope != record::kZeroId || stream.recipient != device_id) continue;
        auto read = BRIMLO_TRY(store.read_after<VaultGrantRecord>(stream, 0, refused));
        for (auto& r : read.accepted) grants.push_back(std::move(r));
      }
    }
  }
  std::stable_sort(grants.begin(), grants.end(), [](const auto& a, const auto& b) { return a.body.epoch < b.body.epoch; });

  const auto forks = unresolved_vault_forks();
  // Grants at or above the lowest unresolved fork wait until it is settled.
  const uint64_t fork_floor = forks.empty() ? UINT64_MAX : forks.front();
  // Only chains whose records known devices signed: a key adopted from any
  // other chain would fail every later reading of the vault epochs.
  const KeyOf key_of = signer_keys();
  bool adopted = false;
  for (const auto& r : grants) {
    const uint32_t epoch = r.body.epoch;
    if (epoch <= vault_keys.newest_epoch()) continue;
    if (epoch >= fork_floor) continue;
    auto chain = walk_vault_chain(storages, vault_id, epoch, r.body.key, vault_kept, &key_of);
    if (!chain.ok() || !chain_fits(*chain, epoch, *this)) continue;
    for (const auto& [e, key] : chain->keys.all()) {
      if (!vault_keys.get(e)) vault_keys.insert(e, key.clone());
    }
    adopted = true;
  }
  return adopted;
}

Result<std::vector<Id16>> Membership::grant_missing_vault_keys() {
  std::vector<Id16> out;
  const uint32_t epoch = vault_keys.newest_epoch();
  if (epoch == 0) return out;
  const crypto::SecretKey key = vault_keys.get(epoch)->clone();
  auto chain = BRIMLO_TRY(walk_vault_chain(storages, vault_id, epoch, key, vault_kept));
  if (chain.opened.empty()) return out;

  std::set<Id16> granted_to;
  const std::string prefix = fmt::format("{}{:010}/", kVaultGrants, epoch);
  for (Storage* storage : storages) {
    for (const auto& name : BRIMLO_TRY(storage->list(prefix))) {
      auto parsed = record::RecordName::parse_as(Kind::Grant, name);
      if (parsed && parsed->recipient) granted_to.insert(*parsed->recipient);
    }
  }
  for (const Id16& member : chain.opened.front().record.devices) {
    if (member == device_id || granted_to.contains(member) || org_held.contains(member) || removed.contains(member))
      continue;
    auto d = devices.devices.find(member);
    if (d == devices.devices.end() || !kem::EncapsKey::from_bytes(d->second.first.kem_public).ok()) continue;
    BRIMLO_TRY(write_vault_grant(epoch, key.clone(), member));
    out.push_back(member);
  }
  return out;
}

Status Membership::enrol_with(std::string_view name, std::optional<DeviceDetails> details) {
  ++clock_high;
  DeviceRecord record;
  record.device = device_id;
  record.name = std::string(name);
  record.signing_key = signing_key->verifying_key().to_bytes();
  record.kem_public = kem_key->public_key().to_bytes();
  record.stamp = Stamp{clock_high, device_id};
  record.details = std::move(details);
  const StreamRef stream{Kind::Device, {}, device_id, {}, {}};
  auto written =
      writer().write(ring(), stream, std::nullopt, record::KeyId::registry(vault_keys.newest_epoch()), record);
  if (!written.ok()) return std::move(written).error();
  return read_devices();
}

}  // namespace brimlo::membership3
