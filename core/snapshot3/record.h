// The body of a snapshot record: the files of one snapshot of a backup, in
// the entry encoding of folder manifests, with when it was taken and from when
// it may expire. A base lists every file; a delta what differs from its base
// (never from the record before it), so any snapshot is rebuilt from at most
// two records. Snapshot records form no hash chain.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/manifest3/record.h"
#include "core/record/body.h"

namespace brimlo::snapshot3 {

using manifest3::FileEntry;
using manifest3::Files;
using manifest3::WireEntry;
using record::Id16;

struct SnapshotBody : record::RecordBody {
  Id16 backup{};
  Id16 device{};
  uint64_t seq = 0;
  uint64_t lamport = 0;
  int64_t taken_utc = 0;
  int64_t expires_utc = 0;
  uint64_t base = 0;  // equal to `seq` in a base
  std::vector<Id16> ids;
  std::vector<WireEntry> entries;
  std::vector<std::vector<uint8_t>> removed;  // empty in a base

  bool is_base() const { return base == seq; }
  // The entries by path and the removed paths.
  Result<std::pair<Files, std::vector<std::string>>> validate() const;
  manifest3::ManifestBody as_manifest() const;
  Status check(const record::RecordHeader& header) const override;

  void encode(compact::Writer& w) const;
  static Result<SnapshotBody> decode(compact::Reader& r);

  friend bool operator==(const SnapshotBody& a, const SnapshotBody& b) {
    return a.backup == b.backup && a.device == b.device && a.seq == b.seq && a.lamport == b.lamport &&
           a.taken_utc == b.taken_utc && a.expires_utc == b.expires_utc && a.base == b.base && a.ids == b.ids &&
           a.entries == b.entries && a.removed == b.removed;
  }
};

// The encoded body compressed with zstd at level 3, as it is sealed.
Result<std::vector<uint8_t>> pack(const SnapshotBody& body);

}  // namespace brimlo::snapshot3
