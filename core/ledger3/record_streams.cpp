#include "core/ledger3/record_streams.h"

#include "core/ledger3/view.h"

namespace brimlo::ledger3 {
namespace {

uint8_t code(record::Kind kind) { return static_cast<uint8_t>(kind); }

snapshot3::SnapshotFacts facts_of(const SnapshotRecord& s) {
  return {s.taken_utc, s.expires_utc, s.files, s.bytes, s.taken, s.expired};
}

}  // namespace

std::vector<record::AnnouncedStream> RecordStreams::streams(record::Kind kind) const {
  std::vector<record::AnnouncedStream> out;
  const StreamKey first{code(kind), {}, {}};
  for (auto it = view_.streams.lower_bound(first); it != view_.streams.end() && it->first.kind == code(kind); ++it) {
    const auto& [key, stream] = *it;
    record::AnnouncedStream s{key.scope, key.device, 0, stream.base, false};
    if (!stream.announced.empty()) s.newest = stream.announced.rbegin()->first;
    const auto conflict = view_.conflicts.lower_bound({key, 0});
    s.conflicts = conflict != view_.conflicts.end() && conflict->first == key;
    out.push_back(s);
  }
  return out;
}

bool RecordStreams::forked_device(const record::Id16& device) const { return view_.forked.contains(device); }

std::map<uint64_t, record::Announcement> RecordStreams::announced(record::Kind kind, const record::Id16& scope,
                                                                  const record::Id16& device) const {
  std::map<uint64_t, record::Announcement> out;
  const auto it = view_.streams.find({code(kind), scope, device});
  if (it == view_.streams.end()) return out;
  for (const auto& [seq, a] : it->second.announced)
    out.emplace(seq, record::Announcement{kind, scope, seq, a.base, a.parts, a.body_hash, a.size, a.at});
  return out;
}

bool RecordStreams::forked_at(record::Kind kind, const record::Id16& scope, const record::Id16& device,
                              uint64_t seq) const {
  return view_.conflicts.contains({StreamKey{code(kind), scope, device}, seq});
}

std::optional<snapshot3::SnapshotFacts> RecordStreams::snapshot(const record::Id16& backup,
                                                                const record::Id16& device, uint64_t seq) const {
  const auto it = view_.snapshots.find({backup, device, seq});
  if (it == view_.snapshots.end()) return std::nullopt;
  return facts_of(it->second);
}

std::map<snapshot3::SnapKey, snapshot3::SnapshotFacts> RecordStreams::snapshots(const record::Id16& backup) const {
  std::map<snapshot3::SnapKey, snapshot3::SnapshotFacts> out;
  for (auto it = view_.snapshots.lower_bound({backup, {}, 0}); it != view_.snapshots.end() && it->first.backup == backup;
       ++it)
    out.emplace(snapshot3::SnapKey{it->first.device, it->first.seq}, facts_of(it->second));
  return out;
}

bool RecordStreams::stopped(const record::Id16& backup) const { return view_.backups_stopped.contains(backup); }

}  // namespace brimlo::ledger3
