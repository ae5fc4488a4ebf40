#include <map>

#include <fmt/format.h>

#include "core/hex.h"
#include "core/record/envelope.h"
#include "core/record/store.h"

#include "core/membership3/escrows.h"
#include "core/membership3/session.h"
#include "core/membership3/trust.h"

namespace brimlo::membership3 {

namespace {

constexpr std::string_view kNoK3 = "K3 of vault epoch 0 is not held here";

// Whether an escrow's writer could hand out the folder's keys.
bool may_escrow(const FolderState& state, const Id16& writer) {
  return state.role(writer) == Role::Owner || state.creator == writer;
}

// Whether the object is a sound escrow by `writer`: its vault, writer, body
// hash and signature check out. The body stays sealed: no recovery key is needed.
bool signed_escrow(Storage& storage, const std::string& name, const Id16& vault, const Id16& writer,
                   const crypto::VerifyingKey& key) {
  auto bytes = storage.get_bounded(name, record::kMaxPartBytes);
  if (!bytes.ok() || !*bytes) return false;
  auto part = record::SignedRecord::decode(**bytes);
  if (!part.ok()) return false;
  const record::SignedRecord& r = part.value();
  return r.vault == vault && r.device == writer && !r.body.empty() && crypto::blake3(r.body) == r.hash &&
         r.verify_signature(key).ok();
}

}  // namespace

Status Membership::write_escrow(const FolderKeys& keys, uint32_t epoch, const crypto::SecretKey& recovery_key) {
  const crypto::SecretKey* k3_0 = vault_keys.k3_0();
  if (!k3_0) return Error(std::string(kNoK3));
  auto held = keys.keys.find(epoch);
  if (held == keys.keys.end()) return Error::fmt("folder epoch {} is not held here", epoch);
  KeyRing sealing = ring();
  sealing.recovery = escrow_key(recovery_key, vault_id, *k3_0);

  EscrowRecord escrow;
  escrow.folder = keys.folder;
  escrow.epoch = epoch;
  escrow.key = held->second.clone();
  escrow.dedup_key = keys.dedup_key.clone();
  const StreamRef stream{Kind::Escrow, keys.folder, device_id, epoch, {}};
  auto written = writer().write(sealing, stream, std::nullopt, record::KeyId::recovery(), escrow);
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<std::vector<FolderKeys>> Membership::recover_all_folders(const crypto::SecretKey& recovery_key) {
  const crypto::SecretKey* k3_0 = vault_keys.k3_0();
  if (!k3_0) return Error(std::string(kNoK3));
  KeyRing opening(vault_keys, device_id);
  opening.devices = &devices;
  opening.recovery = escrow_key(recovery_key, vault_id, *k3_0);

  std::map<Id16, FolderKeys> found;
  {
    const Trust trust(devices, removed, &folders);
    const record::Acceptor acceptor(opening, trust, vault_id);
    for (Storage* storage : storages) {
      const record::RecordStore store(*storage, acceptor);
      for (const auto& stream : BRIMLO_TRY(streams(*storage, Kind::Escrow, "vault/escrow/"))) {
        auto read = BRIMLO_TRY(store.read_after<EscrowRecord>(stream, 0, refused));
        for (auto& r : read.accepted) {
          const EscrowRecord& e = r.body;
          const FolderState* state = folders.get(e.folder);
          if (!state || !may_escrow(*state, r.header.device)) continue;
          // Only the real epoch-0 key gives the folder's dedup key.
          if (e.epoch == 0 && !(e.dedup_key == dedup_hash_key(e.key, e.folder))) continue;
          FolderKeys one{e.dedup_key.clone(), e.folder, {}};
          one.keys.emplace(e.epoch, e.key.clone());
          auto [it, fresh] = found.try_emplace(e.folder, clone_keys(one));
          if (!fresh) it->second.merge(one);
        }
      }
    }
  }

  std::vector<FolderKeys> out;
  for (auto& [folder, keys] : found) {
    recovered.add(clone_keys(keys));
    out.push_back(std::move(keys));
  }
  BRIMLO_TRY(refresh());
  BRIMLO_TRY(claim_recovered_folders());
  return out;
}

Result<std::vector<Id16>> Membership::claim_recovered_folders() {
  std::vector<Id16> claimed;
  for (const auto& [folder, keys] : recovered.all()) {
    const FolderState* state = folders.get(folder);
    if (!state || state->role(device_id) == Role::Owner) continue;
    bool live_owner = false;
    for (const Id16& owner : state->owners()) live_owner = live_owner || !removed.contains(owner);
    if (live_owner) continue;
    const Participant self{device_id, Role::Owner, Stamp{clock_high + 1, device_id}};
    BRIMLO_TRY(write_folder_record_with(folder, std::nullopt, std::nullopt, {self}, {}, {}));
    claimed.push_back(folder);
  }
  if (!claimed.empty()) BRIMLO_TRY(refresh());
  return claimed;
}

Result<std::vector<MissingEscrow>> Membership::missing_escrows() const {
  const KeyOf key_of = signer_keys();
  std::vector<MissingEscrow> out;
  for (const auto& [folder, keys] : granted.all()) {
    const FolderState* state = folders.get(folder);
    if (!state) continue;
    for (const auto& [epoch, key] : keys.keys) {
      const std::string prefix = fmt::format("vault/escrow/{}/{:010}/", hex::encode(folder), epoch);
      bool found = false;
      for (Storage* storage : storages) {
        for (const std::string& name : BRIMLO_TRY(storage->list(prefix))) {
          auto parsed = record::RecordName::parse_as(Kind::Escrow, name);
          if (!parsed || !parsed->device || parsed->part != 0 || !may_escrow(*state, *parsed->device)) continue;
          const auto signer = key_of(*parsed->device);
          if (!signer) continue;
          found = signed_escrow(*storage, name, vault_id, *parsed->device, *signer);
          if (found) break;
        }
        if (found) break;
      }
      if (!found) out.push_back(MissingEscrow{state->name, folder, epoch});
    }
  }
  return out;
}

void Membership::add_recovered(FolderKeys keys) {
  granted.add(clone_keys(keys));
  recovered.add(std::move(keys));
}

}  // namespace brimlo::membership3
