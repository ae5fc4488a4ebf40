#include "core/ledger/view.h"

#include <algorithm>

namespace brimlo::ledger {
namespace {

bool later(const EventPosition& at, const std::optional<EventPosition>& than) { return !than || at > *than; }

void raise(uint64_t& slot, uint64_t value) { slot = std::max(slot, value); }

// The size of a chunk follows the latest event that reported it.
void set_size(ChunkRecord& r, uint64_t size, const EventPosition& at) {
  if (!later(at, r.size_at)) return;
  r.size = size;
  r.size_at = at;
}

std::tuple<const std::string&, uint64_t, uint64_t, uint64_t> order_key(const PackLoc& p) {
  return {p.pack, p.offset, p.len, p.pack_len};
}

}  // namespace

void Location::set_pack(const PackLoc& loc, uint64_t at_lamport) {
  if (!loc.well_formed()) return;
  if (at_lamport < pack_lamport) return;
  if (at_lamport == pack_lamport && pack && order_key(loc) <= order_key(*pack)) return;
  pack = loc;
  pack_lamport = at_lamport;
}

void ChunkRecord::set_object(const std::string& name, const std::optional<EventPosition>& at) {
  if (!at || !later(*at, object_at)) return;
  object = name;
  object_at = at;
}

void SnapshotRecord::take(const SnapshotRecord& other) {
  if (other.taken && other.taken_at && later(*other.taken_at, taken_at)) {
    taken = true;
    taken_utc = other.taken_utc;
    expires_utc = other.expires_utc;
    files = other.files;
    bytes = other.bytes;
    hash = other.hash;
    taken_at = other.taken_at;
  }
  expired = expired || other.expired;
}

bool EventScope::allows(const Event& e) const {
  if (kind == Kind::VaultWide) return true;
  if (std::holds_alternative<DeviceEnrolled>(e) || std::holds_alternative<Unknown>(e)) return true;
  if (kind == Kind::Replica) {
    const auto* stored = std::get_if<ChunkStored>(&e);
    return stored && stored->folder.empty();
  }
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ChunkStored> || std::is_same_v<T, ChunkOnDevice> ||
                      std::is_same_v<T, ManifestPublished> || std::is_same_v<T, ChunkDropped>)
          return x.folder == folder;
        return false;
      },
      e);
}

void LedgerView::apply(const Batch& b) {
  batches += 1;
  raise(max_lamport, b.lamport);
  if (!b.seen.empty()) {
    auto& row = acks[b.device];
    for (const auto& [device, seq] : b.seen) raise(row[device], seq);
  }
  for (size_t i = 0; i < b.events.size(); ++i) {
    const EventPosition at{b.lamport, b.device, b.seq, static_cast<uint32_t>(i)};
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, DeviceEnrolled>) {
            auto it = devices_at.find(b.device);
            if (it != devices_at.end() && !(at > it->second)) return;
            devices[b.device] = e.name;
            devices_at[b.device] = at;
          } else if constexpr (std::is_same_v<T, FolderAdded>) {
            folders.insert(e.folder);
          } else if constexpr (std::is_same_v<T, ChunkStored>) {
            auto& r = chunks[{e.folder, e.chunk}];
            r.set_object(e.object, at);
            set_size(r, e.size, at);
            auto& loc = r.storages[e.storage];
            if (e.pack) loc.set_pack(*e.pack, b.lamport);
            loc.claimed_by.insert(b.device);
            loc.claimed_utc = std::max(loc.claimed_utc, b.created_utc);
            raise(loc.lamport, b.lamport);
            raise(loc.claimed_lamport, b.lamport);
          } else if constexpr (std::is_same_v<T, ChunkOnDevice>) {
            auto& r = chunks[{e.folder, e.chunk}];
            r.set_object(e.object, at);
            set_size(r, e.size, at);
            r.devices.insert(b.device);
          } else if constexpr (std::is_same_v<T, ManifestPublished>) {
            raise(manifests[{e.folder, b.device}], e.seq);
            if (e.manifest_hash.empty()) return;
            auto& h = manifest_hashes[{e.folder, b.device}];
            if (e.seq > h.first) h = {e.seq, e.manifest_hash};
          } else if constexpr (std::is_same_v<T, StorageRetired>) {
            raise(retired[e.storage], b.lamport);
          } else if constexpr (std::is_same_v<T, ChunkDropped>) {
            auto& r = chunks[{e.folder, e.chunk}];
            r.set_object(e.object, at);
            raise(r.dropped[e.storage], b.lamport);
          } else if constexpr (std::is_same_v<T, SnapshotTaken>) {
            SnapshotRecord taken{true, e.taken_utc, e.expires_utc, e.files, e.bytes, e.snapshot_hash, false, at};
            snapshots[{e.backup, b.device, e.seq}].take(taken);
          } else if constexpr (std::is_same_v<T, SnapshotExpired>) {
            // The snapshot of the device the event names, whoever wrote it.
            snapshots[{e.backup, e.device, e.seq}].expired = true;
          } else if constexpr (std::is_same_v<T, BackupStopped>) {
            backups_stopped.insert(e.backup);
          }
        },
        b.events[i]);
  }
}

void LedgerView::apply_scoped(const Batch& b, const EventScope& scope) {
  if (scope.kind == EventScope::Kind::VaultWide) {
    apply(b);
    return;
  }
  // Positions count within the allowed events; a scoped batch acknowledges nothing.
  Batch allowed{b.device, b.seq, b.prev, b.lamport, b.created_utc, {}, {}};
  for (const auto& e : b.events) {
    if (scope.allows(e)) allowed.events.push_back(e);
    else events_refused += 1;
  }
  apply(allowed);
}

}  // namespace brimlo::ledger
