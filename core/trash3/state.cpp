#include "core/trash3/state.h"

#include <algorithm>

namespace brimlo::trash3 {
namespace {

template <typename V>
std::map<Id16, V> keyed(const std::vector<V>& list) {
  std::map<Id16, V> out;
  for (const auto& v : list) out.insert_or_assign(v.id, v);
  return out;
}

// Ids of `from` absent from `to`, or present with another value.
template <typename V>
void differing(ChangedIds& out, const std::map<Id16, V>& from, const std::map<Id16, V>& to) {
  for (const auto& [id, v] : from) {
    auto it = to.find(id);
    if (it == to.end() || !(it->second == v)) out.insert(id);
  }
}

template <typename V>
void forgotten_of(std::set<Id16>& out, const std::map<Id16, V>& old_map, const std::map<Id16, V>& new_map) {
  for (const auto& [id, v] : old_map)
    if (!new_map.contains(id)) out.insert(id);
}

template <typename V>
std::vector<V> listed(const std::map<Id16, V>& old_map, const std::map<Id16, V>& new_map,
                      const std::set<Id16>& forgotten) {
  std::vector<V> out;
  for (const auto& [id, v] : new_map) {
    auto it = old_map.find(id);
    if (it == old_map.end() || !(it->second == v) || forgotten.contains(id)) out.push_back(v);
  }
  return out;
}

template <typename V>
void put_all(ChangedIds& changed, std::map<Id16, V>& map, const std::vector<V>& list) {
  for (const auto& v : list) {
    auto it = map.find(v.id);
    if (it != map.end() && it->second == v) continue;
    map.insert_or_assign(v.id, v);
    changed.insert(v.id);
  }
}

}  // namespace

TrashSnapshot TrashSnapshot::from_base(const TrashBody& body) {
  return TrashSnapshot{keyed(body.entries), keyed(body.removals), keyed(body.versions)};
}

ChangedIds TrashSnapshot::apply_delta(const TrashBody& body) {
  ChangedIds changed;
  for (const auto& id : body.forgotten) {
    const size_t gone = entries.erase(id) + removals.erase(id) + versions.erase(id);
    if (gone > 0) changed.insert(id);
  }
  put_all(changed, entries, body.entries);
  put_all(changed, removals, body.removals);
  put_all(changed, versions, body.versions);
  return changed;
}

TrashDelta TrashSnapshot::diff_to(const TrashSnapshot& old_snapshot, const TrashSnapshot& new_snapshot) {
  std::set<Id16> forgotten;
  forgotten_of(forgotten, old_snapshot.entries, new_snapshot.entries);
  forgotten_of(forgotten, old_snapshot.removals, new_snapshot.removals);
  forgotten_of(forgotten, old_snapshot.versions, new_snapshot.versions);
  TrashDelta d;
  d.entries = listed(old_snapshot.entries, new_snapshot.entries, forgotten);
  d.removals = listed(old_snapshot.removals, new_snapshot.removals, forgotten);
  d.versions = listed(old_snapshot.versions, new_snapshot.versions, forgotten);
  d.forgotten.assign(forgotten.begin(), forgotten.end());
  return d;
}

ChangedIds TrashSnapshot::changed_between(const TrashSnapshot& a, const TrashSnapshot& b) {
  ChangedIds out;
  differing(out, a.entries, b.entries);
  differing(out, b.entries, a.entries);
  differing(out, a.removals, b.removals);
  differing(out, b.removals, a.removals);
  differing(out, a.versions, b.versions);
  differing(out, b.versions, a.versions);
  return out;
}

TrashApplied DeviceTrash::apply(const TrashBody& body, const Hash32& record_hash) {
  if (body.device != device) return ApplySkip::invalid("a record of another writer");
  if (body.seq <= seq) return ApplySkip::stale(seq, body.seq);
  if (auto st = body.validate(); !st.ok()) return ApplySkip::invalid(st.error().full());

  ChangedIds changed;
  if (body.is_base()) {
    TrashSnapshot next = TrashSnapshot::from_base(body);
    changed = TrashSnapshot::changed_between(snapshot, next);
    snapshot = std::move(next);
    base = body.seq;
  } else {
    if (seq == 0 || body.seq != seq + 1) return ApplySkip::gap(seq, body.seq);
    if (body.base != base || body.prev != hash) return ApplySkip::broken(body.seq);
    changed = snapshot.apply_delta(body);
  }
  seq = body.seq;
  hash = record_hash;
  lamport = std::max(lamport, body.lamport);
  created_utc = body.created_utc;
  return changed;
}

}  // namespace brimlo::trash3
