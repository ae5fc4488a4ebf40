// The merged ledger view as the record readers ask it: announced streams,
// forked devices and positions, and the snapshots of backups. The readers see
// only these questions, so they can be tested against small fakes.
#pragma once

#include "core/snapshot3/reader.h"

namespace brimlo::ledger3 {

struct LedgerView;

// Answers from a view that outlives it.
class RecordStreams final : public snapshot3::SnapshotLedger {
 public:
  explicit RecordStreams(const LedgerView& view) : view_(view) {}

  std::vector<record::AnnouncedStream> streams(record::Kind kind) const override;
  bool forked_device(const record::Id16& device) const override;
  std::map<uint64_t, record::Announcement> announced(record::Kind kind, const record::Id16& scope,
                                                     const record::Id16& device) const override;
  bool forked_at(record::Kind kind, const record::Id16& scope, const record::Id16& device,
                 uint64_t seq) const override;
  std::optional<snapshot3::SnapshotFacts> snapshot(const record::Id16& backup, const record::Id16& device,
                                                   uint64_t seq) const override;
  std::map<snapshot3::SnapKey, snapshot3::SnapshotFacts> snapshots(const record::Id16& backup) const override;
  bool stopped(const record::Id16& backup) const override;

 private:
  const LedgerView& view_;
};

}  // namespace brimlo::ledger3
