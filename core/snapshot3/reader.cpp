#include "core/snapshot3/reader.h"

#include <algorithm>
#include <tuple>

namespace brimlo::snapshot3 {
namespace {

constexpr auto kKind = record::Kind::Snapshot;

record::Refused refusal(record::Refusal why, uint64_t seq, const Id16& device) {
  return record::Refused{"", std::move(why), seq, device, static_cast<uint8_t>(kKind)};
}

void add_objects(std::vector<Hash32>& out, const FileEntry& e) {
  if (e.deleted) return;
  for (const auto& c : e.chunks) out.push_back(c.object);
}

}  // namespace

std::optional<SnapKey> kept_newest(const SnapshotLedger& view, const Id16& backup) {
  if (view.stopped(backup)) return std::nullopt;
  std::optional<SnapKey> best;
  int64_t best_taken = 0;
  for (const auto& [key, facts] : view.snapshots(backup)) {
    if (!facts.taken || facts.expired || view.forked_device(key.first)) continue;
    // Newest by time taken, then seq, then device id.
    if (!best || std::tie(facts.taken_utc, key.second, key.first) > std::tie(best_taken, best->second, best->first)) {
      best = key;
      best_taken = facts.taken_utc;
    }
  }
  return best;
}

bool expired_in(const SnapshotLedger& view, const Id16& backup, const Id16& device, uint64_t seq,
                std::optional<int64_t> expiry, int64_t now) {
  auto facts = view.snapshot(backup, device, seq);
  if (facts && facts->expired) return true;
  if (kept_newest(view, backup) == SnapKey{device, seq}) return false;
  if (expiry) return *expiry <= now;
  return facts && facts->taken && facts->expires_utc <= now;
}

std::vector<uint64_t> deletable(const SnapshotLedger& view, const Id16& backup, const Id16& device, int64_t now) {
  const auto announced = view.announced(kKind, backup, device);
  std::set<uint64_t> needed;
  std::vector<uint64_t> expired;
  for (const auto& [seq, a] : announced) {
    const bool gone = expired_in(view, backup, device, seq, std::nullopt, now);
    if (a.base != seq && !gone) needed.insert(a.base);
    if (gone) expired.push_back(seq);
  }
  std::vector<uint64_t> out;
  for (uint64_t seq : expired)
    if (!needed.contains(seq)) out.push_back(seq);
  return out;
}

Result<uint64_t> delete_records(Storage& storage, const Id16& backup, const Id16& device,
                                const std::vector<uint64_t>& seqs) {
  const record::StreamRef stream{kKind, backup, device, std::nullopt, std::nullopt};
  const std::set<uint64_t> wanted(seqs.begin(), seqs.end());
  auto names = BRIMLO_TRY(storage.list(*stream.prefix()));  // a snapshot stream always has one
  uint64_t deleted = 0;
  for (const auto& name : names) {
    auto parsed = record::RecordName::parse_as(kKind, name);
    if (!parsed || parsed->scope != backup || parsed->device != device || !wanted.contains(parsed->seq)) continue;
    BRIMLO_TRY(storage.remove(name));
    ++deleted;
  }
  return deleted;
}

std::vector<WantSnap> BackupSnapshots::wanted(const SnapshotLedger& view, int64_t now) const {
  std::vector<WantSnap> out;
  for (const auto& s : view.streams(kKind)) {
    if (s.scope != backup || view.forked_device(s.device)) continue;
    const auto announced = view.announced(kKind, backup, s.device);
    std::set<uint64_t> needed;
    for (const auto& [seq, a] : announced) {
      if (view.forked_at(kKind, backup, s.device, seq)) continue;
      auto held = loaded.find({s.device, seq});
      const auto expiry = held == loaded.end() ? std::nullopt : std::optional<int64_t>(held->second.expires_utc);
      if (expired_in(view, backup, s.device, seq, expiry, now)) continue;
      needed.insert(seq);
      if (a.base != seq) needed.insert(a.base);
    }
    for (uint64_t seq : needed) {
      auto a = announced.find(seq);
      if (a == announced.end() || loaded.contains({s.device, seq}) || view.forked_at(kKind, backup, s.device, seq))
        continue;
      out.push_back(WantSnap{s.device, seq, a->second.base, a->second.parts});
    }
  }
  return out;
}

Result<SnapshotPull> BackupSnapshots::pull(const record::RecordStore& store, const SnapshotLedger& view, int64_t now,
                                           record::RecordsRefused& tally) {
  SnapshotPull out;
  auto refuse = [&](record::Refused r) {
    tally.note(r);
    out.refused.push_back(std::move(r));
  };
  for (const WantSnap& want : wanted(view, now)) {
    const record::StreamRef stream{kKind, backup, want.device, std::nullopt, std::nullopt};
    record::Listed listed{{}, want.seq};
    for (uint16_t part = 0; part < want.parts; ++part) listed.names.push_back(*stream.part_name(want.seq, part));
    auto fetched = BRIMLO_TRY(store.fetch(listed));
    if (!fetched.ok()) {
      refuse(std::move(fetched).refusal());
      continue;
    }
    if (fetched->empty()) {
      refuse(record::Refused{listed.names.empty() ? std::string() : listed.names.front(), record::Incomplete{0, 0},
                             want.seq, std::nullopt, 0});
      continue;
    }
    auto outcome = store.acceptor().accept<SnapshotBody>(fetched.value());
    using Type = record::Outcome<SnapshotBody>::Type;
    if (outcome.type == Type::Refused) {
      refuse(std::move(*outcome.refused));
      continue;
    }
    if (outcome.type == Type::Unannounced) {
      ++out.unannounced;
      continue;
    }
    const SnapshotBody& body = outcome.record->body;
    if (body.base != want.base) {
      refuse(refusal(record::NotAsAnnounced{}, want.seq, want.device));
      continue;
    }
    AddOutcome added = add(body);
    switch (added.type) {
      case AddOutcome::Type::Added: ++out.loaded; break;
      case AddOutcome::Type::BaseMissing: ++out.missing_base; break;
      case AddOutcome::Type::Refused:
        refuse(refusal(record::Junk(record::Junk::Reason::BadBody, added.refusal), want.seq, want.device));
        break;
    }
  }
  return out;
}

AddOutcome BackupSnapshots::add(const SnapshotBody& body) {
  if (body.backup != backup) return {AddOutcome::Type::Refused, "a snapshot of another backup"};
  auto valid = body.validate();
  if (!valid.ok()) return {AddOutcome::Type::Refused, valid.error().full()};
  if (!body.is_base()) {
    auto base = loaded.find({body.device, body.base});
    if (base == loaded.end()) return {AddOutcome::Type::BaseMissing, {}};
    if (base->second.base != body.base)
      return {AddOutcome::Type::Refused,
              fmt::format("snapshot {} names {} as its base, which is not one", body.seq, body.base)};
  }
  auto& [files, removed] = valid.value();
  loaded.insert_or_assign(SnapKey{body.device, body.seq},
                          Loaded{body.base, body.taken_utc, body.expires_utc, std::move(files),
                                 std::set<std::string>(removed.begin(), removed.end())});
  return {AddOutcome::Type::Added, {}};
}

std::vector<SnapshotInfo> BackupSnapshots::list(const SnapshotLedger& view, int64_t now) const {
  std::vector<SnapshotInfo> out;
  for (const auto& [key, l] : loaded) {
    if (expired_in(view, backup, key.first, key.second, l.expires_utc, now)) continue;
    SnapshotInfo info{key.first, key.second, l.taken_utc, l.expires_utc, l.base, 0, 0};
    if (auto facts = view.snapshot(backup, key.first, key.second)) {
      info.files = facts->files;
      info.bytes = facts->bytes;
    }
    out.push_back(info);
  }
  std::sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
    return std::tie(a.taken_utc, a.seq, a.device) > std::tie(b.taken_utc, b.seq, b.device);
  });
  return out;
}

Result<Files> BackupSnapshots::reconstruct(const Id16& device, uint64_t seq) const {
  auto it = loaded.find({device, seq});
  if (it == loaded.end()) return Error::fmt("snapshot {} is not loaded", seq);
  const Loaded& l = it->second;
  if (l.base == seq) return l.files;
  auto base = loaded.find({device, l.base});
  if (base == loaded.end() || base->second.base != l.base)
    return Error::fmt("the base {} of snapshot {} is not loaded", l.base, seq);
  Files out = base->second.files;
  for (const auto& path : l.removed) out.erase(path);
  for (const auto& [path, e] : l.files) out.insert_or_assign(path, e);
  return out;
}

std::vector<Hash32> BackupSnapshots::references(const SnapshotLedger& view, int64_t now) const {
  std::vector<Hash32> out;
  std::map<SnapKey, std::vector<const Loaded*>> groups;  // live deltas by (device, base)
  for (const auto& [key, l] : loaded) {
    if (expired_in(view, backup, key.first, key.second, l.expires_utc, now)) continue;
    for (const auto& [path, e] : l.files) add_objects(out, e);
    if (l.base != key.second) groups[{key.first, l.base}].push_back(&l);
  }
  for (const auto& [base_key, deltas] : groups) {
    auto base = loaded.find(base_key);
    if (base == loaded.end()) continue;
    if (!expired_in(view, backup, base_key.first, base_key.second, base->second.expires_utc, now)) continue;
    std::map<std::string_view, size_t> shadowed;
    for (const Loaded* d : deltas) {
      for (const auto& [path, e] : d->files) ++shadowed[path];
      for (const auto& path : d->removed) ++shadowed[path];
    }
    for (const auto& [path, e] : base->second.files) {
      auto n = shadowed.find(path);
      if (n == shadowed.end() || n->second < deltas.size()) add_objects(out, e);
    }
  }
  return out;
}

}  // namespace brimlo::snapshot3
