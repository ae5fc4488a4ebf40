#include "core/membership3/member_view.h"

#include <algorithm>

#include "core/labels.h"
#include "core/membership3/keys.h"
#include "core/membership3/trust.h"
#include "core/record/signer.h"
#include "core/share.h"

namespace brimlo::membership3 {

namespace {

// A part of a grant as fetched; bounded before anything is read.
constexpr uint64_t kMaxGrantPart = 34'603'008;
// Grants are decompressed before their signature is checked, so their bodies
// get a cap of their own, far above what the largest directory takes and far
// below the cap of a verified record.
constexpr uint64_t kMaxUnverifiedGrant = 256ull << 20;

const DirectoryEntry* entry_of(const Directory& d, const Id16& device) {
  for (const auto& e : d.entries) {
    if (e.device == device) return &e;
  }
  return nullptr;
}

bool keys_give_device(const DirectoryEntry& e) { return record::device_id_of(e.signing_key) == e.device; }

// A vault device of the folder's own vault, listed as an owner with keys that give its id.
bool listed_owner(const DirectoryEntry& e) {
  return e.vault_device && keys_give_device(e) && !e.history.empty() && e.history.back().second == Role::Owner;
}

}  // namespace

std::optional<crypto::VerifyingKey> Seed::signer_key(const Id16& device, Kind kind, const Id16&) const {
  if (kind != Kind::Grant || device != device_) return std::nullopt;
  return key_;
}

Result<std::vector<Candidate>> MemberView::candidates(StorageList storages, const Id16& vault, const Id16& device,
                                                      const kem::DecapsKey& decaps, std::optional<Id16> scope) {
  const VaultKeys no_vault_keys;
  KeyRing ring(no_vault_keys, device);
  ring.own_decaps = &decaps;
  const std::string prefix = scope ? "vault/grants/" + record::hex16(*scope) + "/" : "vault/grants/";

  std::vector<Candidate> out;
  std::set<crypto::Hash32> taken;
  for (Storage* storage : storages) {
    auto names = BRIMLO_TRY(storage->list(prefix));
    // By (folder, epoch, writer, seq), ids bytewise.
    std::map<std::tuple<Id16, uint32_t, Id16, uint64_t>, std::vector<std::string>> records;
    for (auto& name : names) {
      auto parsed = record::RecordName::parse_as(Kind::Grant, name);
      if (!parsed || parsed->scope == record::kZeroId || !parsed->epoch || !parsed->device ||
          parsed->recipient != device)
        continue;
      records[{parsed->scope, *parsed->epoch, *parsed->device, parsed->seq}].push_back(std::move(name));
    }
    for (auto& [key, group] : records) {
      const Id16& writer = std::get<2>(key);
      std::sort(group.begin(), group.end());
      Candidate c;
      std::vector<uint8_t> joined;
      bool whole = true;
      for (const auto& name : group) {
        auto bytes = BRIMLO_TRY(storage->get_bounded(name, kMaxGrantPart));
        if (!bytes) continue;  // vanished since the listing
        auto part = record::SignedRecord::decode(*bytes);
        if (!part.ok() || part->vault != vault || part->device != writer) {
          whole = false;
          break;
        }
        auto opened = part->open_part(ring);
        if (!opened.ok()) {
          whole = false;
          break;
        }
        joined.insert(joined.end(), opened->begin(), opened->end());
        c.parts.emplace_back(name, std::move(*bytes));
      }
      if (!whole || c.parts.empty()) continue;
      // Not yet signed off: decompressed as a stream under a cap of its own.
      auto grant = record::decode_body_limited<GrantRecord>(joined, kMaxUnverifiedGrant);
      if (!grant.ok()) continue;
      if (!taken.insert(crypto::blake3(joined)).second) continue;
      c.grant = std::move(grant).value();
      c.writer = writer;
      out.push_back(std::move(c));
    }
  }
  return out;
}

Result<MemberView> MemberView::read_from(StorageList storages, const Id16& vault, const Id16& device,
                                         const kem::DecapsKey& decaps, const Id16& folder,
                                         const std::vector<Candidate>& candidates, std::set<Id16> trusted,
                                         const std::set<Id16>* excluded) {
  const VaultKeys no_vault_keys;
  KeyRing ring(no_vault_keys, device);
  ring.own_decaps = &decaps;
  auto is_excluded = [&](const Id16& d) { return excluded && excluded->contains(d); };

  MemberView view;
  view.folder = folder;
  std::optional<FolderKeys> keys;
  std::optional<std::tuple<uint32_t, Stamp>> chosen;  // the grant whose role the view takes
  std::vector<bool> used(candidates.size(), false);
  for (bool believed_any = true; believed_any;) {
    believed_any = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      if (used[i] || is_excluded(c.writer) || !trusted.contains(c.writer)) continue;
      const GrantRecord& g = c.grant;
      if (g.folder != folder || !g.directory) continue;
      const DirectoryEntry* self = entry_of(*g.directory, c.writer);
      if (!self || self->device != c.writer || !listed_owner(*self)) continue;
      auto key = crypto::VerifyingKey::from_bytes(self->signing_key);
      if (!key.ok()) continue;
      const Seed seed(c.writer, *key);
      const record::Acceptor acceptor(ring, seed, vault);
      auto outcome = acceptor.accept<GrantRecord>(c.parts);
      if (outcome.type != record::Outcome<GrantRecord>::Type::Accepted) {
        if (outcome.refused) view.refused.note(*outcome.refused);
        continue;
      }
      FolderKeys held{g.dedup_key.clone(), folder, {}};
      held.keys.emplace(g.epoch, g.key.clone());
      for (const auto& [epoch, k] : g.older) held.keys.emplace(epoch, k.clone());
      if (auto zero = held.keys.find(0); zero != held.keys.end() && !(dedup_hash_key(zero->second, folder) == g.dedup_key))
        continue;
      if (!keys) {
        keys = std::move(held);
      } else if (!keys->merge(held)) {
        continue;
      }
      used[i] = true;
      believed_any = true;
      view.issuers.insert(c.writer);
      if (!view.directory || g.directory->stamp > view.directory->stamp) view.directory = *g.directory;
      const std::tuple<uint32_t, Stamp> rank{g.epoch, g.directory->stamp};
      if (!chosen || rank >= *chosen) {
        chosen = rank;
        view.role = g.role;
      }
      for (const auto& e : g.directory->entries) {
        if (listed_owner(e) && !is_excluded(e.device)) trusted.insert(e.device);
      }
    }
  }
  if (!view.directory) return Error("no grant of this folder to this device from the owner it was accepted from");
  if (keys) view.granted.add(std::move(*keys));

  const Directory& dir = *view.directory;
  FolderState state;
  state.name = dir.name;
  state.display_name = dir.name;
  state.id = folder;
  state.creator = dir.creator;
  state.max_counter = dir.stamp.counter;
  for (const auto& e : dir.entries) {
    if (!keys_give_device(e) || e.history.empty()) continue;
    const auto& [last_stamp, last_role] = e.history.back();
    state.roles[e.device] = {last_role, last_stamp};
    state.history[e.device] = e.history;
    for (const auto& [stamp, role] : e.history) state.max_counter = std::max(state.max_counter, stamp.counter);
    if (e.cutoff_seq) view.cutoffs[e.device] = *e.cutoff_seq;
    if (e.vault_device) {
      DeviceRecord r;
      r.device = e.device;
      r.name = e.name;
      r.signing_key = e.signing_key;
      r.kem_public = e.kem_public;
      r.stamp = last_stamp;
      view.devices.insert(std::move(r), 0);
    } else {
      state.keys[e.device] = MemberKeys{e.device, e.name, e.signing_key, e.kem_public, last_stamp};
      view.members.insert(MemberDevice{e.name, e.signing_key, e.kem_public, e.device, folder});
    }
  }
  view.folders.folders.insert_or_assign(folder, std::move(state));
  BRIMLO_TRY(view.read_epochs(storages, vault, trusted));
  return view;
}

Status MemberView::read_epochs(StorageList storages, const Id16& vault, const std::set<Id16>& trusted) {
  std::map<Id16, crypto::VerifyingKey> device_keys;
  for (const auto& [id, entry] : devices.devices) {
    if (auto k = crypto::VerifyingKey::from_bytes(entry.first.signing_key); k.ok()) device_keys.emplace(id, *k);
  }
  const KeyOf key_of = [&](const Id16& d) -> std::optional<crypto::VerifyingKey> {
    auto it = device_keys.find(d);
    if (it == device_keys.end()) return std::nullopt;
    return it->second;
  };
  const StreamRef stream{Kind::ShareEpoch, folder, {}, {}, {}};
  const std::string prefix = stream.prefix().value_or(std::string());
  auto found = BRIMLO_TRY(numbered(storages, vault, Kind::ShareEpoch, prefix, key_of));

  const FolderState& state = folders.folders.at(folder);
  const auto owners = state.owners();
  const std::set<Id16> no_removed;
  const Trust trust(devices, no_removed);
  FolderEpochs epochs;
  uint32_t highest_kept = 0;
  bool opening = true;
  for (const auto& [seq, records] : found) {
    if (seq < 1 || seq > UINT32_MAX) continue;
    const auto epoch = static_cast<uint32_t>(seq);
    std::vector<const Numbered*> kept;
    for (const auto& n : records) {
      const bool vouched = issuers.contains(n.device) || trusted.contains(n.device) ||
                           std::find(owners.begin(), owners.end(), n.device) != owners.end();
      if (vouched && !epochs.removed_at(n.device, epochs.current())) kept.push_back(&n);
    }
    if (kept.empty()) continue;
    highest_kept = epoch;
    for (const auto* n : kept) epochs.writers[epoch].insert(n->device);
    if (!opening) continue;
    auto meta = granted.symmetric(record::KeyId::meta(folder, epoch));
    if (!meta || !granted.holds(folder, epoch)) {
      opening = false;
      continue;
    }
    const VaultKeys no_vault_keys;
    KeyRing ring(no_vault_keys, Id16{});
    ring.extra.emplace_back(record::KeyId::meta(folder, epoch), std::move(*meta));
    std::optional<FolderEpochRecord> opened;
    for (const auto* n : kept) {
      if (auto r = accept_numbered<FolderEpochRecord>(vault, ring, trust, n->parts, refused)) {
        opened = std::move(r->body);
        break;
      }
    }
    if (!opened) {
      opening = false;
      continue;
    }
    epochs.records.emplace(epoch, std::move(*opened));
  }
  const FolderKeys* held = granted.get(folder);
  const uint32_t newest_key = held && !held->keys.empty() ? held->keys.rbegin()->first : 0;
  behind = highest_kept > newest_key;
  folders.epochs.insert_or_assign(folder, std::move(epochs));
  return {};
}

Result<MemberView> MemberView::read(StorageList storages, const Id16& vault, const Id16& device,
                                    const kem::DecapsKey& decaps, const Id16& folder, const Id16& anchor) {
  const auto found = BRIMLO_TRY(candidates(storages, vault, device, decaps, folder));
  auto view = BRIMLO_TRY(read_from(storages, vault, device, decaps, folder, found, {anchor}, nullptr));
  auto e = view.folders.epochs.find(folder);
  if (e == view.folders.epochs.end()) return view;
  const FolderEpochs& epochs = e->second;
  std::set<Id16> gone;
  for (const auto& [n, record] : epochs.records) {
    for (const auto& r : record.removed) {
      if (epochs.removed_at(r.device, epochs.current())) gone.insert(r.device);
    }
  }
  if (std::none_of(gone.begin(), gone.end(), [&](const Id16& d) { return view.issuers.contains(d); })) return view;
  // A believed grant came from a device the epochs mark as removed: trust only the current owners.
  std::set<Id16> trusted;
  for (const auto& [n, record] : epochs.records) {
    for (const auto& p : record.participants) {
      if (p.role == Role::Owner && !gone.contains(p.device)) trusted.insert(p.device);
    }
  }
  if (!gone.contains(anchor)) trusted.insert(anchor);
  return read_from(storages, vault, device, decaps, folder, found, std::move(trusted), &gone);
}

Result<std::vector<ShareOffer>> issuers(StorageList storages, const Id16& vault, const Id16& device,
                                        const kem::DecapsKey& decaps) {
  const auto found = BRIMLO_TRY(MemberView::candidates(storages, vault, device, decaps, std::nullopt));
  std::set<ShareOffer> offers;
  for (const auto& c : found) {
    if (!c.grant.directory) continue;
    const DirectoryEntry* e = entry_of(*c.grant.directory, c.writer);
    if (!e || !e->vault_device || !keys_give_device(*e)) continue;
    const std::span<const uint8_t> parts[] = {e->signing_key, e->kem_public};
    offers.insert({c.grant.folder, c.writer, c.grant.directory->name,
                   share::fingerprint_words(labels::kDeviceFingerprint, parts)});
  }
  return std::vector<ShareOffer>(offers.begin(), offers.end());
}

}  // namespace brimlo::membership3
