#include "core/trash3/writer.h"

#include <algorithm>

namespace brimlo::trash3 {
namespace {

template <typename V>
std::vector<V> values(const std::map<Id16, V>& map) {
  std::vector<V> out;
  out.reserve(map.size());
  for (const auto& [id, v] : map) out.push_back(v);
  return out;
}

}  // namespace

Result<std::optional<Pending>> TrashWriter::seal(const record::RecordWriter& signer, const record::KeyId& key,
                                                 const TrashSnapshot& current, uint64_t lamport,
                                                 int64_t created_utc) const {
  if (signer.device() != device) return Error("a device writes only its own trash records");
  TrashDelta delta = TrashSnapshot::diff_to(snapshot, current);

  TrashBody body;
  body.folder = folder;
  body.device = device;
  body.seq = seq + 1;
  body.lamport = lamport;
  body.created_utc = created_utc;
  body.prev = hash;
  bool is_base = true;
  if (seq == 0) {
    body.prev = Hash32{};
  } else if (!force_base) {
    if (delta.empty()) return std::optional<Pending>();
    const uint64_t n = body.seq - base_seq;
    is_base = base_seq == 0 || record::ChainRule{min_chain, size_ratio, max_chain}.base_due(n, base_bytes, delta_bytes);
  }
  body.base = is_base ? body.seq : base_seq;
  if (is_base) {
    body.entries = values(current.entries);
    body.removals = values(current.removals);
    body.versions = values(current.versions);
  } else {
    body.entries = std::move(delta.entries);
    body.removals = std::move(delta.removals);
    body.versions = std::move(delta.versions);
    body.forgotten = std::move(delta.forgotten);
  }

  const record::StreamRef stream{record::Kind::Trash, folder, device, std::nullopt, std::nullopt};
  Pending p;
  p.sealed = BRIMLO_TRY(signer.seal(stream, body.seq, body.base, key, body));
  p.items = body.entries.size() + body.removals.size() + body.versions.size();
  p.snapshot = current;
  p.is_base = is_base;
  return std::optional<Pending>(std::move(p));
}

void TrashWriter::commit(Pending pending) {
  seq = pending.sealed.seq;
  hash = pending.sealed.hash;
  if (pending.is_base) {
    base_seq = seq;
    base_bytes = pending.sealed.bytes;
    delta_bytes = 0;
  } else {
    delta_bytes += pending.sealed.bytes;
  }
  force_base = false;
  snapshot = std::move(pending.snapshot);
}

void TrashWriter::abandon(const Pending& pending) {
  seq = std::max(seq, pending.sealed.seq);
  hash = Hash32{};
  force_base = true;
}

}  // namespace brimlo::trash3
