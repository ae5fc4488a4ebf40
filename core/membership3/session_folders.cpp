#include <algorithm>
#include <tuple>

#include "core/membership3/session.h"
#include "core/membership3/trust.h"

namespace brimlo::membership3 {

namespace {

using GrantList = std::vector<record::Record<GrantRecord>>;

// Puts the session's tally back however `load_folder` ends.
class TallyAside {
 public:
  explicit TallyAside(RecordsRefused& tally) : tally_(tally), kept_(std::move(tally)) { tally_ = {}; }
  ~TallyAside() { tally_ = std::move(kept_); }
  TallyAside(const TallyAside&) = delete;
  TallyAside& operator=(const TallyAside&) = delete;

 private:
  RecordsRefused& tally_;
  RecordsRefused kept_;
};

// One folder's view while its grants are weighed.
struct FolderPass {
  const FolderState& state;
  FolderEpochs epochs;

  bool owner_at(const Id16& device, uint32_t epoch) const {
    return !epochs.removed_at(device, epoch) &&
           (state.role(device) == Role::Owner || epochs.role_kept(device, epoch) == Role::Owner);
  }
  // The records of number `n` whose writers could start it.
  std::vector<const Numbered*> qualifying(uint32_t n, const std::vector<Numbered>& records) const {
    std::vector<const Numbered*> out;
    for (const auto& r : records) {
      if (owner_at(r.device, n - 1)) out.push_back(&r);
    }
    return out;
  }
  // The kept writer's record, else the greatest writer's; none when the kept writer has none.
  const Numbered* choose(uint32_t n, const std::vector<const Numbered*>& candidates) const {
    if (auto kept = epochs.chosen.find(n); kept != epochs.chosen.end()) {
      for (const auto* c : candidates) {
        if (c->device == kept->second) return c;
      }
      return nullptr;
    }
    const Numbered* best = nullptr;
    for (const auto* c : candidates) {
      if (!best || c->device > best->device) best = c;
    }
    return best;
  }
};

bool agrees(const FolderKeys& held, const FolderKeys& candidate) {
  if (!(held.dedup_key == candidate.dedup_key)) return false;
  for (const auto& [epoch, key] : candidate.keys) {
    auto it = held.keys.find(epoch);
    if (it != held.keys.end() && !(it->second == key)) return false;
  }
  return true;
}

}  // namespace

Status Membership::read_folder_keys() {
  const KeyRing keys = ring();
  const Trust trust(devices, removed, &folders, &members);
  std::map<Id16, GrantList> by_folder;
  {
    const record::Acceptor acceptor(keys, trust, vault_id);
    std::set<detail::RecordIdentity> seen;
    for (Storage* storage : storages) {
      const record::RecordStore store(*storage, acceptor);
      for (const auto& stream : BRIMLO_TRY(streams(*storage, Kind::Grant, "vault/grants/"))) {
        if (stream.scope == record::kZeroId || stream.recipient != device_id) continue;
        auto read = BRIMLO_TRY(store.read_after<GrantRecord>(stream, 0, refused));
        const std::string prefix = stream.prefix().value_or(std::string());
        for (auto& r : read.accepted) {
          if (!seen.emplace(prefix, r.header.seq, r.header.hash).second) continue;
          const Id16 folder = r.header.scope;
          by_folder[folder].push_back(std::move(r));
        }
      }
    }
  }

  granted = GrantedKeys{};
  folders.epochs.clear();
  const KeyOf key_of = signer_keys();
  for (const auto& [folder, state] : folders.folders) {
    GrantList grants;
    if (auto it = by_folder.find(folder); it != by_folder.end()) grants = std::move(it->second);
    auto loaded = BRIMLO_TRY(load_folder_with(trust, key_of, folder, std::move(grants)));
    folders.epochs.insert_or_assign(folder, std::move(loaded.epochs));
    if (loaded.keys) granted.add(std::move(*loaded.keys));
  }
  for (const auto& [folder, keys_held] : recovered.all()) granted.add(clone_keys(keys_held));
  return {};
}

Result<LoadedFolder> Membership::load_folder(const Id16& folder, GrantList grants) {
  const Trust trust(devices, removed, &folders, &members);
  return load_folder_with(trust, signer_keys(), folder, std::move(grants));
}

Result<LoadedFolder> Membership::load_folder_with(const Trust& trust, const KeyOf& key_of, const Id16& folder,
                                                  GrantList grants) {
  const FolderState* state = folders.get(folder);
  if (!state) return LoadedFolder{};
  const StreamRef stream{Kind::ShareEpoch, folder, {}, {}, {}};
  auto written = BRIMLO_TRY(numbered(storages, vault_id, Kind::ShareEpoch, stream.prefix().value_or(""), key_of));
  std::erase_if(written, [](const auto& entry) { return entry.first == 0 || entry.first > UINT32_MAX; });

  const Id16 creator = state->creator;
  std::stable_sort(grants.begin(), grants.end(), [&](const auto& a, const auto& b) {
    return std::make_tuple(a.body.epoch, a.body.issuer != creator, a.body.issuer, a.header.seq) <
           std::make_tuple(b.body.epoch, b.body.issuer != creator, b.body.issuer, b.header.seq);
  });
  std::vector<bool> used(grants.size(), false);
  std::optional<FolderKeys> held;
  if (const FolderKeys* r = recovered.get(folder)) held = clone_keys(*r);
  std::map<uint32_t, Id16> kept;
  for (auto it = folder_fork_choices.lower_bound({folder, 0});
       it != folder_fork_choices.end() && it->first.first == folder; ++it) {
    kept.emplace(it->first.second, it->second);
  }
  const TallyAside aside(refused);

  // An epoch record opens the same way in every pass: keep what each try gave.
  std::map<std::tuple<uint32_t, Id16, crypto::Hash32, crypto::Hash32>, std::optional<FolderEpochRecord>> opened;
  auto open = [&](uint32_t n, const Numbered& record, const crypto::SecretKey& k9) -> const FolderEpochRecord* {
    auto key = std::make_tuple(n, record.device, record.digest, crypto::blake3(k9.bytes()));
    auto it = opened.find(key);
    if (it == opened.end()) {
      auto r = open_epoch_record_with(trust, folder, n, k9, record.parts, refused);
      it = opened.emplace(key, r.ok() ? std::optional<FolderEpochRecord>(std::move(r).value()) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  };

  for (;;) {
    FolderPass pass{*state, {}};
    pass.epochs.chosen = kept;
    bool broken = false;
    for (const auto& [seq, records] : written) {
      const auto n = static_cast<uint32_t>(seq);
      const auto candidates = pass.qualifying(n, records);
      if (candidates.empty()) continue;
      auto& writers = pass.epochs.writers[n];
      for (const auto* c : candidates) writers.insert(c->device);
      if (broken) continue;
      const Numbered* chosen = pass.choose(n, candidates);
      if (!chosen) {
        pass.epochs.forks[n] = writers;
        broken = true;
        continue;
      }
      const crypto::SecretKey* k9 = nullptr;
      if (held) {
        if (auto k = held->keys.find(n); k != held->keys.end()) k9 = &k->second;
      }
      const FolderEpochRecord* record = k9 ? open(n, *chosen, *k9) : nullptr;
      if (!record) {
        broken = true;
        continue;
      }
      pass.epochs.records.insert_or_assign(n, *record);
    }

    bool used_any = false;
    for (size_t i = 0; i < grants.size(); ++i) {
      if (used[i]) continue;
      const GrantRecord& g = grants[i].body;
      const uint32_t e = g.epoch;
      if (!pass.epochs.forks.empty() && pass.epochs.forks.begin()->first <= e) continue;
      bool acceptable = false;
      if (e == 0) {
        acceptable = pass.owner_at(g.issuer, 0);
      } else if (pass.epochs.records.contains(e)) {
        const crypto::SecretKey* k = nullptr;
        if (held) {
          if (auto it = held->keys.find(e); it != held->keys.end()) k = &it->second;
        }
        acceptable = pass.owner_at(g.issuer, e) && k && *k == g.key;
      } else if (e > pass.epochs.current()) {
        const uint32_t current = pass.epochs.current();
        auto between = written.upper_bound(current);
        const bool gap = between != written.end() && between->first < e;
        const auto w = pass.epochs.writers.find(e);
        const bool issuer_may =
            pass.owner_at(g.issuer, e - 1) || (w != pass.epochs.writers.end() && w->second.contains(g.issuer));
        if (!gap && issuer_may) {
          if (auto records = written.find(e); records != written.end()) {
            const Numbered* chosen = pass.choose(e, pass.qualifying(e, records->second));
            acceptable = chosen && open(e, *chosen, g.key);
          }
        }
      }
      if (!acceptable) continue;

      FolderKeys candidate{g.dedup_key.clone(), folder, {}};
      candidate.keys.emplace(e, g.key.clone());
      for (const auto& [older, k] : g.older) candidate.keys.try_emplace(older, k.clone());
      if (auto zero = candidate.keys.find(0);
          zero != candidate.keys.end() && !(dedup_hash_key(zero->second, folder) == g.dedup_key))
        continue;
      if (!held) {
        held = std::move(candidate);
      } else if (agrees(*held, candidate)) {
        held->merge(candidate);
      } else {
        continue;
      }
      used[i] = true;
      used_any = true;
    }
    if (!used_any) return LoadedFolder{std::move(pass.epochs), std::move(held)};
  }
}

}  // namespace brimlo::membership3
