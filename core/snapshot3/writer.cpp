#include "core/snapshot3/writer.h"

#include <limits>
#include <vector>

namespace brimlo::snapshot3 {
namespace {

SnapshotBody body_of(const manifest3::ManifestBody& m, int64_t expires_utc) {
  SnapshotBody b;
  b.backup = m.folder;
  b.device = m.device;
  b.seq = m.seq;
  b.lamport = m.lamport;
  b.taken_utc = m.created_utc;
  b.expires_utc = expires_utc;
  b.base = m.base;
  b.ids = m.ids;
  b.entries = m.entries;
  b.removed = m.removed;
  return b;
}

// Whether a delta of `packed` bytes has outgrown its share of the base.
bool outgrows(uint64_t packed, uint64_t ratio, uint64_t base_bytes) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(packed, ratio, &product)) return base_bytes != std::numeric_limits<uint64_t>::max();
  return product > base_bytes;
}

}  // namespace

Result<Pending> SnapshotWriter::seal(const record::RecordWriter& signer, const record::KeyId& key, const Files& files,
                                     uint64_t lamport, int64_t taken_utc, int64_t expires_utc) const {
  if (signer.device() != device) return Error("a device writes only its own snapshots");
  for (const auto& [path, e] : files)
    if (e.deleted || e.held) return Error("a snapshot lists live files that no device holds");

  const record::StreamRef stream{record::Kind::Snapshot, backup, device, std::nullopt, std::nullopt};
  manifest3::BodyHeader h;
  h.folder = backup;
  h.device = device;
  h.seq = seq + 1;
  h.lamport = lamport;
  h.created_utc = taken_utc;

  if (base_seq != 0 && !force_base && on_base < max_on_base) {
    std::vector<const FileEntry*> changed;
    for (const auto& [path, e] : files) {
      auto it = base_files.find(path);
      if (it == base_files.end() || it->second != e) changed.push_back(&e);
    }
    std::vector<std::string> removed;
    for (const auto& [path, e] : base_files)
      if (!files.contains(path)) removed.push_back(path);
    h.base = base_seq;
    SnapshotBody delta =
        body_of(manifest3::ManifestBody::make(h, std::span<const FileEntry* const>(changed), removed), expires_utc);
    auto packed = BRIMLO_TRY(pack(delta));
    if (!outgrows(packed.size(), size_ratio, base_bytes)) {
      Pending p;
      p.sealed = BRIMLO_TRY(signer.seal_compressed(stream, h.seq, base_seq, key, packed));
      p.packed_bytes = packed.size();
      p.entries = delta.entries.size();
      p.removed = delta.removed.size();
      return p;
    }
  }

  std::vector<const FileEntry*> all;
  all.reserve(files.size());
  for (const auto& [path, e] : files) all.push_back(&e);
  h.base = h.seq;
  SnapshotBody base = body_of(manifest3::ManifestBody::make(h, std::span<const FileEntry* const>(all), {}), expires_utc);
  auto packed = BRIMLO_TRY(pack(base));
  Pending p;
  p.sealed = BRIMLO_TRY(signer.seal_compressed(stream, h.seq, h.seq, key, packed));
  p.packed_bytes = packed.size();
  p.entries = base.entries.size();
  p.files = files;
  p.is_base = true;
  return p;
}

void SnapshotWriter::commit(Pending pending) {
  seq = pending.sealed.seq;
  if (pending.is_base) {
    base_seq = seq;
    base_bytes = pending.packed_bytes;
    on_base = 1;
    base_files = std::move(pending.files);
  } else {
    ++on_base;
  }
  force_base = false;
}

}  // namespace brimlo::snapshot3
