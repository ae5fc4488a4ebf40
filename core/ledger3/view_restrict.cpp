// Cutting a view down to what one device's own ledger contributed: a
// checkpoint carries its writer's whole view, and only the writer's part of it
// may stand in for the writer's batches.
#include "core/ledger3/view.h"

namespace brimlo::ledger3 {

namespace {

// The place as the device alone reported it, or none when it has no mark there.
std::optional<PackPlace> own_place(const PackPlace& p, bool has[3], uint16_t dev) {
  if (!has[0] && !has[1] && !has[2]) return std::nullopt;
  const uint64_t bit = dev < 64 ? uint64_t{1} << dev : 0;
  PackPlace out;
  out.stored_by = p.stored_by & bit;
  out.verified_by = p.verified_by & bit;
  out.dropped_by = p.dropped_by & bit;
  if (has[kMarkStored]) {
    out.stored_at = p.stored_at;
    out.stored_utc = p.stored_utc;
  }
  if (has[kMarkVerified]) {
    out.verified_at = p.verified_at;
    out.verified_utc = p.verified_utc;
  }
  if (has[kMarkDropped]) out.dropped_at = p.dropped_at;
  return out;
}

}  // namespace

LedgerView LedgerView::restricted_to(const Id16& device) const {
  LedgerView out;
  out.tables = tables;
  out.folders = folders;
  out.max_clock = max_clock;
  out.retired = retired;
  out.batches = batches;
  out.backups_stopped = backups_stopped;

  for (const auto& [key, rec] : snapshots) {
    if (key.device == device && (!rec.stamp || rec.stamp->device == device)) {
      out.snapshots.emplace_hint(out.snapshots.end(), key, rec);
    } else if (rec.expired) {
      SnapshotRecord mark;
      mark.expired = true;
      out.snapshots.emplace_hint(out.snapshots.end(), key, mark);
    }
  }

  const auto found = tables.find_dev(device);
  if (!found) return out;
  const uint16_t dev = *found;

  for (const auto& [key, devs] : extra_marks)
    if (devs.contains(dev)) out.extra_marks.emplace_hint(out.extra_marks.end(), key, std::set<uint16_t>{dev});

  for (const auto& entry : packs) {
    const Hash32& id = entry.first;  // named, not bound: lambdas below capture it
    const PackRecord& rec = entry.second;
    PackRecord kept;
    kept.size_class = rec.size_class;
    const bool origin = rec.has_origin() && rec.stamp.dev == dev;
    if (origin) {
      kept.folder = rec.folder;
      kept.writer = rec.writer;
      kept.map_seq = rec.map_seq;
      kept.stamp = rec.stamp;
    }
    rec.places.for_each([&](const PlaceList::Entry& e) {
      bool has[3];
      for (uint8_t mark = 0; mark < 3; ++mark)
        has[mark] = (dev < 64 && (mask_of(e.place, mark) >> dev & 1)) ||
                    (dev >= 64 && out.extra_marks.contains({id, e.storage, mark}));
      if (auto p = own_place(e.place, has, dev)) kept.places.push_back({e.storage, *p});
    });
    if (rec.member_events) {
      for (const MemberEvent& m : *rec.member_events) {
        if (m.stamp.dev != dev) continue;
        if (!kept.member_events) kept.member_events = std::make_unique<std::vector<MemberEvent>>();
        kept.member_events->push_back(m);
      }
    }
    if (origin || !kept.places.empty() || kept.member_events) out.packs.get_or_add(id) = std::move(kept);
  }

  for (const auto& [key, stream] : streams)
    if (key.device == device) out.streams.emplace_hint(out.streams.end(), key, stream);
  for (const auto& entry : conflicts)
    if (entry.first.device == device) out.conflicts.insert(out.conflicts.end(), entry);

  auto name = device_names.find(device);
  auto stamp = name_stamps.find(device);
  if (name != device_names.end() && stamp != name_stamps.end() && stamp->second.device == device) {
    out.device_names.emplace(device, name->second);
    out.name_stamps.emplace(device, stamp->second);
  }
  if (auto it = vault_acks.find(device); it != vault_acks.end()) out.vault_acks.emplace(device, it->second);
  for (const auto& [key, acks] : folder_acks)
    if (key.second == device) out.folder_acks.emplace_hint(out.folder_acks.end(), key, acks);
  return out;
}

}  // namespace brimlo::ledger3
