// Applying one batch to the view. Every effect is a union, a maximum or a
// last-writer-wins decision by (clock, device id, seq, event index), so the
// result does not depend on the order in which devices' batches arrive.
#include <algorithm>
#include <tuple>

#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

namespace {

bool zero(const Id16& id) { return id == Id16{}; }

// Record indexes differ from view to view, so stamps compare by device id.
bool newer(const PackStamp& a, const PackStamp& b, const Tables& tables) {
  return full_stamp(a, tables) > full_stamp(b, tables);
}

struct BatchContext {
  const Batch& batch;
  uint16_t dev;
  uint32_t time;
  uint32_t index;

  PackStamp pack_stamp() const { return {batch.clock, batch.seq, index, dev}; }
  EventStamp event_stamp() const { return {batch.clock, batch.device, batch.seq, index}; }
};

// Whether the roles refuse a folder event of the batch's device.
bool roles_refuse(const Event& e, const Batch& batch, const EventScope& scope, const FolderRoles& roles) {
  if (scope.kind == EventScope::Kind::Replica) return false;
  std::optional<Id16> folder;
  if (const auto* p = std::get_if<RecordPublished>(&e.v)) {
    if (!zero(p->scope) && p->kind >= 1 && p->kind <= 3) folder = p->scope;
  } else if (const auto* s = std::get_if<PackStored>(&e.v)) {
    if (!zero(s->folder)) folder = s->folder;
  }
  return folder && roles.writes_at(batch.device, *folder, batch.clock) == RoleAnswer::No;
}

bool apply_store(LedgerView& view, const PackStored& s, const BatchContext& cx) {
  auto storage = view.tables.storage(s.storage);
  if (!storage) return false;
  std::optional<uint32_t> folder;
  if (!zero(s.folder)) {
    folder = view.tables.folder(s.folder);
    if (!folder) return false;
  }
  PackRecord& rec = view.packs.get_or_add(s.pack);
  const PackStamp stamp = cx.pack_stamp();
  if (folder && (!rec.has_origin() || newer(stamp, rec.stamp, view.tables))) {
    rec.size_class = s.size_class;
    rec.folder = *folder;
    rec.writer = cx.dev;
    rec.map_seq = s.map_seq;
    rec.stamp = stamp;
  } else if (!rec.has_origin()) {
    rec.size_class = std::max(rec.size_class, s.size_class);
  }
  PackPlace& place = rec.place_mut(*storage);
  add_dev(place.stored_by, view.extra_marks, {s.pack, *storage, kMarkStored}, cx.dev);
  place.stored_at = std::max(place.stored_at, cx.batch.clock);
  place.stored_utc = std::max(place.stored_utc, cx.time);
  return true;
}

// A pack event of a shared folder's member, kept until the view is finished.
bool keep_member_event(LedgerView& view, const Event& e, const EventScope& scope, const BatchContext& cx) {
  const PackOn* on = nullptr;
  PackOn stored_on;
  uint8_t size_class = 0;
  uint64_t map_seq = 0;
  if (const auto* s = std::get_if<PackStored>(&e.v)) {
    stored_on = {s->storage, s->pack};
    on = &stored_on;
    size_class = s->size_class;
    map_seq = s->map_seq;
  } else if (const auto* v = std::get_if<PackVerified>(&e.v)) {
    on = v;
  } else if (const auto* d = std::get_if<PackDropped>(&e.v)) {
    on = d;
  }
  if (!on) return false;
  auto storage = view.tables.storage(on->storage);
  if (!storage) return false;
  auto folder = view.tables.folder(scope.folder);
  if (!folder) return false;
  PackRecord& rec = view.packs.get_or_add(on->pack);
  if (!rec.member_events) rec.member_events = std::make_unique<std::vector<MemberEvent>>();
  rec.member_events->push_back({e.tag(), *storage, *folder, size_class, map_seq, cx.pack_stamp(), cx.time});
  return true;
}

// Applies an event the scope allows; false when it must be counted as refused.
bool apply_event(LedgerView& view, const Event& e, const BatchContext& cx) {
  const Batch& b = cx.batch;
  return std::visit(
      [&](const auto& ev) -> bool {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, DeviceEnrolled>) {
          const EventStamp stamp = cx.event_stamp();
          auto it = view.name_stamps.find(b.device);
          if (it != view.name_stamps.end() && !(it->second < stamp)) return true;
          view.device_names[b.device] = ev.name;
          view.name_stamps[b.device] = stamp;
        } else if constexpr (std::is_same_v<T, FolderAdded>) {
          view.folders.insert(ev.folder);
        } else if constexpr (std::is_same_v<T, PackStored>) {
          return apply_store(view, ev, cx);
        } else if constexpr (std::is_same_v<T, PackVerified>) {
          return view.mark_place(ev, kMarkVerified, b.clock, cx.dev, cx.time);
        } else if constexpr (std::is_same_v<T, PackDropped>) {
          return view.mark_place(ev, kMarkDropped, b.clock, cx.dev, cx.time);
        } else if constexpr (std::is_same_v<T, RecordPublished>) {
          view.announce(b.device, b.seq, ev);
        } else if constexpr (std::is_same_v<T, StorageRetired>) {
          auto [it, added] = view.retired.try_emplace(ev.storage, b.clock);
          if (!added) it->second = std::max(it->second, b.clock);
        } else if constexpr (std::is_same_v<T, SnapshotTaken>) {
          SnapshotRecord& s = view.snapshots[{ev.backup, b.device, ev.seq}];
          const EventStamp stamp = cx.event_stamp();
          if (!s.stamp || *s.stamp < stamp) {
            s.taken = true;
            s.taken_utc = ev.taken_utc;
            s.expires_utc = ev.expires_utc;
            s.files = ev.files;
            s.bytes = ev.bytes;
            s.stamp = stamp;
          }
        } else if constexpr (std::is_same_v<T, SnapshotExpired>) {
          view.snapshots[{ev.backup, ev.device, ev.seq}].expired = true;
        } else if constexpr (std::is_same_v<T, BackupStopped>) {
          view.backups_stopped.insert(ev.backup);
        }
        return true;
      },
      e.v);
}

}  // namespace

void LedgerView::apply_scoped_with(const Batch& batch, const EventScope& scope, const FolderRoles& roles) {
  batches += 1;
  max_clock = std::max(max_clock, batch.clock);

  if (scope.kind != EventScope::Kind::Replica) {
    AckMap& acks =
        scope.kind == EventScope::Kind::Vault ? vault_acks[batch.device] : folder_acks[{scope.folder, batch.device}];
    for (const auto& [device, seq] : batch.seen) {
      auto [it, added] = acks.try_emplace(device, seq);
      if (!added) it->second = std::max(it->second, seq);
    }
  }

  DecodedBatch decoded = batch.decoded();
  events_refused += decoded.malformed;
  events_unknown += decoded.unknown;

  auto dev = tables.dev(batch.device);
  if (!dev) {
    events_refused += decoded.events.size();
    return;
  }
  BatchContext cx{batch, *dev, clamp_time(batch.time_utc), 0};
  for (const auto& [index, event] : decoded.events) {
    cx.index = index;
    bool applied = false;
    if (!roles_refuse(event, batch, scope, roles)) {
      switch (allows(scope, event)) {
        case ScopeVerdict::Apply: applied = apply_event(*this, event, cx); break;
        case ScopeVerdict::Refuse: break;
        case ScopeVerdict::MarkStored:
        case ScopeVerdict::MarkVerified:
        case ScopeVerdict::MarkDropped: applied = keep_member_event(*this, event, scope, cx); break;
      }
    }
    if (!applied) events_refused += 1;
  }
}

void LedgerView::announce(const Id16& device, uint64_t at, const Announcement& a) {
  const StreamKey key{a.kind, a.scope, device};
  Stream& stream = streams[key];
  const bool snapshots_kind = a.kind == static_cast<uint8_t>(record::Kind::Snapshot);
  if (!snapshots_kind && a.seq == a.base && stream.base < a.seq) {
    stream.base = a.seq;
    stream.announced.erase(stream.announced.begin(), stream.announced.lower_bound(a.seq));
  }
  if (snapshots_kind || a.seq >= stream.base) {
    const Announced fresh{a.base, a.parts, a.body_hash, a.size, at};
    auto [it, added] = stream.announced.try_emplace(a.seq, fresh);
    if (!added) {
      Announced& held = it->second;
      if (held.body_hash == fresh.body_hash && held.parts == fresh.parts) {
        held.at = std::min(held.at, at);
      } else {
        if (std::tuple(fresh.body_hash, fresh.parts, fresh.base) > std::tuple(held.body_hash, held.parts, held.base))
          held = fresh;
        conflicts.insert({key, a.seq});
      }
    }
  }
  if (!snapshots_kind) {
    auto from = conflicts.lower_bound({key, 0});
    auto to = conflicts.lower_bound({key, stream.base});
    conflicts.erase(from, to);
  }
}

}  // namespace brimlo::ledger3
