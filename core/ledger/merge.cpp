// Cutting a view down to one device's own assertions, merging views, and
// folding claims on stored objects into the chunks that live in them.
#include <vector>

#include "core/ledger/view.h"

namespace brimlo::ledger {
namespace {

void raise(uint64_t& slot, uint64_t value) { slot = std::max(slot, value); }

template <typename Set>
void keep_only(Set& s, const Id& device) {
  bool had = s.contains(device);
  s.clear();
  if (had) s.insert(device);
}

bool written_by(const std::optional<EventPosition>& at, const Id& device) { return at && at->device == device; }

// Returns false when nothing of the record is left to keep.
bool cut_chunk(ChunkRecord& r, const Id& device) {
  for (auto it = r.storages.begin(); it != r.storages.end();) {
    Location& l = it->second;
    keep_only(l.claimed_by, device);
    keep_only(l.verified_by, device);
    if (l.claimed_by.empty()) {
      l.claimed_utc = 0;
      l.claimed_lamport = 0;
    }
    if (l.verified_by.empty()) l.verified_utc = 0;
    if (l.claimed_by.empty() && l.verified_by.empty()) it = r.storages.erase(it);
    else ++it;
  }
  keep_only(r.devices, device);
  if (!written_by(r.object_at, device)) r.object_at.reset();
  if (!written_by(r.size_at, device)) r.size_at.reset();
  return !r.storages.empty() || !r.devices.empty() || !r.dropped.empty();
}

void merge_location(Location& into, const Location& from) {
  into.claimed_by.insert(from.claimed_by.begin(), from.claimed_by.end());
  into.verified_by.insert(from.verified_by.begin(), from.verified_by.end());
  into.claimed_utc = std::max(into.claimed_utc, from.claimed_utc);
  into.verified_utc = std::max(into.verified_utc, from.verified_utc);
  raise(into.lamport, from.lamport);
  raise(into.claimed_lamport, from.claimed_lamport);
  if (from.pack) into.set_pack(*from.pack, from.pack_lamport);
}

void merge_chunk(ChunkRecord& into, const ChunkRecord& from) {
  if (from.object_at) into.set_object(from.object, from.object_at);
  if (from.size_at && (!into.size_at || *from.size_at > *into.size_at)) {
    into.size = from.size;
    into.size_at = from.size_at;
  }
  for (const auto& [storage, loc] : from.storages) merge_location(into.storages[storage], loc);
  for (const auto& [storage, lamport] : from.dropped) raise(into.dropped[storage], lamport);
  into.devices.insert(from.devices.begin(), from.devices.end());
}

void add_claimers(Location& into, const Location& claim) {
  into.claimed_by.insert(claim.claimed_by.begin(), claim.claimed_by.end());
  into.verified_by.insert(claim.verified_by.begin(), claim.verified_by.end());
}

}  // namespace

LedgerView LedgerView::restricted_to(const Id& device) const {
  LedgerView out;
  for (const auto& [key, record] : chunks) {
    ChunkRecord cut = record;
    if (cut_chunk(cut, device)) out.chunks.emplace(key, std::move(cut));
  }
  for (const auto& [key, seq] : manifests)
    if (key.second == device) out.manifests.emplace_hint(out.manifests.end(), key, seq);
  for (const auto& [key, entry] : manifest_hashes)
    if (key.second == device) out.manifest_hashes.emplace_hint(out.manifest_hashes.end(), key, entry);
  if (auto it = devices.find(device); it != devices.end()) out.devices.insert(*it);
  if (auto it = devices_at.find(device); it != devices_at.end() && it->second.device == device)
    out.devices_at.insert(*it);
  out.folders = folders;
  out.max_lamport = max_lamport;
  out.retired = retired;
  out.batches = batches;
  if (auto it = acks.find(device); it != acks.end()) out.acks.insert(*it);
  for (const auto& [key, record] : snapshots) {
    if (std::get<1>(key) == device && (!record.taken_at || record.taken_at->device == device)) {
      out.snapshots.emplace_hint(out.snapshots.end(), key, record);
    } else if (record.expired) {
      SnapshotRecord expired_only;
      expired_only.expired = true;
      out.snapshots.emplace_hint(out.snapshots.end(), key, std::move(expired_only));
    }
  }
  out.backups_stopped = backups_stopped;
  return out;
}

void LedgerView::merge(const LedgerView& o) {
  for (const auto& [key, record] : o.chunks) merge_chunk(chunks[key], record);
  for (const auto& [key, seq] : o.manifests) raise(manifests[key], seq);
  // The hash of the highest manifest, as batches keep it.
  for (const auto& [key, entry] : o.manifest_hashes) {
    auto& mine = manifest_hashes[key];
    if (entry.first > mine.first) mine = entry;
  }
  for (const auto& [device, at] : o.devices_at) {
    auto name = o.devices.find(device);
    if (name == o.devices.end()) continue;
    auto mine = devices_at.find(device);
    if (mine != devices_at.end() && !(at > mine->second)) continue;
    devices[device] = name->second;
    devices_at[device] = at;
  }
  folders.insert(o.folders.begin(), o.folders.end());
  raise(max_lamport, o.max_lamport);
  for (const auto& [storage, lamport] : o.retired) raise(retired[storage], lamport);
  batches += o.batches;
  for (const auto& [device, row] : o.acks) {
    auto& mine = acks[device];
    for (const auto& [seen, seq] : row) raise(mine[seen], seq);
  }
  for (const auto& [key, record] : o.snapshots) snapshots[key].take(record);
  backups_stopped.insert(o.backups_stopped.begin(), o.backups_stopped.end());
  events_refused += o.events_refused;
}

void LedgerView::fold_object_claims() {
  bool any = false;
  for (const auto& [key, _] : chunks)
    if (key.first.empty()) {
      any = true;
      break;
    }
  if (!any) return;
  std::unordered_map<Id, ChunkRecord> claims;
  for (auto it = chunks.begin(); it != chunks.end();) {
    if (it->first.first.empty()) {
      claims.emplace(it->first.second, std::move(it->second));
      it = chunks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, record] : chunks) {
    if (auto c = claims.find(Id::from_text_unchecked(record.object)); c != claims.end())
      for (const auto& [storage, claim] : c->second.storages) add_claimers(record.storages[storage], claim);
    std::vector<PackLoc> packs;
    for (const auto& [_, loc] : record.storages)
      if (loc.pack) packs.push_back(*loc.pack);
    for (const auto& place : packs) {
      auto name = Id::from_hex(place.pack);
      auto c = claims.find(name.ok() ? *name : Id());
      if (c == claims.end()) continue;
      for (const auto& [storage, claim] : c->second.storages) {
        Location& loc = record.storages[storage];
        add_claimers(loc, claim);
        loc.set_pack(place, claim.lamport);
      }
    }
  }
  object_claims = claims.size();
}

}  // namespace brimlo::ledger
