#include <algorithm>

#include "core/membership3/session.h"
#include "core/membership3/trust.h"

namespace brimlo::membership3 {

namespace {

constexpr size_t kMaxRevokedName = 128;

struct ChainEpoch {
  Id16 starter{};
  std::vector<Id16> removed;
};

record::Refused refuse_revocation(const record::Record<RevocationRecord>& r, std::string reason) {
  const StreamRef stream{Kind::Revocation, r.header.scope, r.header.device, {}, {}};
  return record::Refused{stream.part_name(r.header.seq, 0).value_or(std::string()),
                         record::Junk(record::Junk::Reason::BadBody, std::move(reason)), r.header.seq,
                         r.header.device, static_cast<uint8_t>(Kind::Revocation)};
}

bool signed_by(const OpenedEpoch& opened, const crypto::VerifyingKey& key) {
  return std::all_of(opened.parts.begin(), opened.parts.end(), [&](const record::SignedRecord& p) {
    return !p.body.empty() && crypto::blake3(p.body) == p.hash && p.verify_signature(key).ok();
  });
}

}  // namespace

std::vector<uint32_t> Membership::unresolved_vault_forks() const {
  std::vector<uint32_t> out;
  for (const auto& [epoch, starters] : vault_forks) {
    if (!vault_kept.contains(epoch)) out.push_back(epoch);
  }
  return out;
}

Status Membership::read_vault_epochs() {
  removed.clear();
  revocations.clear();
  if (vault_keys.all().empty()) return Error("no vault key");
  const uint32_t newest = vault_keys.newest_epoch();

  // The chain the newest key opens: who started each epoch and whom it removed.
  std::map<uint32_t, ChainEpoch> chain_epochs;
  {
    auto chain = BRIMLO_TRY(walk_vault_chain(storages, vault_id, newest, *vault_keys.get(newest), vault_kept));
    for (const auto& opened : chain.opened) {
      const uint32_t epoch = opened.record.epoch;
      const Id16 starter = opened.parts.front().device;
      auto d = devices.devices.find(starter);
      if (d == devices.devices.end()) return Error::fmt("vault epoch {} is signed by an unknown device", epoch);
      auto key = BRIMLO_TRY(crypto::VerifyingKey::from_bytes(d->second.first.signing_key));
      if (!signed_by(opened, key)) return Error::fmt("the signature of vault epoch {} does not verify", epoch);
      if (admins && !admins->contains(starter) && !vault_keys.get(epoch)) continue;
      chain_epochs.insert_or_assign(epoch, ChainEpoch{starter, opened.record.removed});
    }
  }
  const auto written = BRIMLO_TRY(read_epoch_records(signer_keys()));

  std::vector<record::Record<RevocationRecord>> accepted;
  {
    const KeyRing keys = ring();
    const Trust trust(devices, removed);
    auto read = BRIMLO_TRY(read_all<RevocationRecord>(storages, vault_id, "vault/revocations/", keys, trust, refused));
    for (auto& r : read) {
      if (r.body.device != r.header.scope || r.body.by != r.header.device) {
        refused.note(refuse_revocation(r, "device or issuer differ from the record's name"));
      } else if (r.body.epoch == 0 || r.body.name.size() > kMaxRevokedName) {
        refused.note(refuse_revocation(r, "invalid revocation"));
      } else {
        accepted.push_back(std::move(r));
      }
    }
  }
  std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) {
    return std::tie(a.body.epoch, a.body.by) < std::tie(b.body.epoch, b.body.by);
  });

  own_revocation.reset();
  for (auto& r : accepted) {
    const RevocationRecord& rev = r.body;
    auto e = chain_epochs.find(rev.epoch);
    const bool confirmed = e != chain_epochs.end() && e->second.starter == rev.by &&
                           std::find(e->second.removed.begin(), e->second.removed.end(), rev.device) !=
                               e->second.removed.end();
    if (rev.device != device_id) {
      if (confirmed && removed.insert(rev.device).second) revocations.emplace(rev.device, rev);
      continue;
    }
    if (own_revocation) continue;
    bool candidate = confirmed;
    if (!candidate && rev.epoch > newest) {
      auto w = written.find(rev.epoch);
      candidate = w != written.end() && std::any_of(w->second.begin(), w->second.end(),
                                                    [&](const Numbered& n) { return n.device == rev.by; });
    }
    if (!candidate) continue;
    if (rev.by != device_id && (removed.contains(rev.by) || (admins && !admins->contains(rev.by)))) continue;
    own_revocation = rev;
  }

  devices.cuts.clear();
  for (const auto& [device, rev] : revocations) {
    if (rev.cuts) devices.cuts.emplace(device, *rev.cuts);
  }
  return {};
}

Result<Membership> Membership::join_in_vault(const Id16& vault, std::string_view vault_hex,
                                             std::vector<Storage*> storages,
                                             std::shared_ptr<const crypto::SigningKey> signing_key,
                                             std::shared_ptr<const kem::DecapsKey> kem_key, crypto::SecretKey k3,
                                             const AdminsReader& admins_for_join) {
  // A key that opens no listed epoch record is the key of epoch 0, which has none.
  const uint32_t epoch = BRIMLO_TRY(epoch_of_key(storages, vault, k3)).value_or(0);
  auto chain = BRIMLO_TRY(walk_vault_chain(storages, vault, epoch, k3, {}));
  std::optional<std::set<Id16>> admins;
  if (admins_for_join) admins = BRIMLO_TRY(admins_for_join(storages, vault_hex, chain.keys));
  auto session = BRIMLO_TRY(open_with_admins(vault, std::move(storages), std::move(signing_key), std::move(kem_key),
                                             std::move(chain.keys), {}, std::move(admins)));
  if (!session.vault_epochs_seen.empty() && *session.vault_epochs_seen.rbegin() > epoch) {
    return Error(
        "this vault key is out of date: a device was removed since (the keys changed then). Use the current vault "
        "key: pair from one of your devices, or print a new recovery kit there");
  }
  return session;
}

Result<FolderEpochRecord> Membership::open_epoch_record(const Id16& folder, uint32_t epoch,
                                                        const crypto::SecretKey& k9, std::span<const NamedPart> parts,
                                                        RecordsRefused& tally) const {
  const Trust trust(devices, removed);
  return open_epoch_record_with(trust, folder, epoch, k9, parts, tally);
}

Result<FolderEpochRecord> Membership::open_epoch_record_with(const Trust& trust, const Id16& folder, uint32_t epoch,
                                                             const crypto::SecretKey& k9,
                                                             std::span<const NamedPart> parts,
                                                             RecordsRefused& tally) const {
  KeyRing keys(vault_keys, device_id);
  keys.extra.emplace_back(record::KeyId::meta(folder, epoch),
                          k9.derive_with_prefix(crypto::kFormat3, "folder-metadata", {std::span<const uint8_t>(folder)}));
  auto accepted = accept_numbered<FolderEpochRecord>(vault_id, keys, trust, parts, tally);
  if (!accepted) return Error::fmt("the record of folder epoch {} does not open with its key", epoch);
  return std::move(accepted->body);
}

}  // namespace brimlo::membership3
