#include "core/snapshot3/record.h"

#include "core/record/writer.h"

namespace brimlo::snapshot3 {

Result<std::pair<Files, std::vector<std::string>>> SnapshotBody::validate() const {
  if (seq == 0) return Error("seq 0");
  if (base == 0 || base > seq) return Error::fmt("base {} for seq {}", base, seq);
  if (expires_utc < taken_utc) return Error("a snapshot that expires before it was taken");
  if (base == seq && !removed.empty()) return Error("a base removes paths");
  const uint64_t items = entries.size() + removed.size();
  if (items > manifest3::kMaxBodyItems) return manifest3::too_many_items(items);
  if (ids.size() > manifest3::kMaxIds) return Error::fmt("{} devices in the id table", ids.size());
  for (const auto& e : entries)
    if (e.held) return Error("a snapshot entry that is held");
  for (const auto& e : entries)
    if (e.deleted) return Error("a snapshot lists a deleted file");
  for (const auto& p : removed)
    if (p.size() > manifest3::kMaxPathBytes) return Error("a removed path is too long");

  auto valid = as_manifest().validate();
  if (!valid.ok()) return Error(valid.error().full());
  std::pair<Files, std::vector<std::string>> out;
  for (auto& e : valid->entries) {
    std::string path = e.path;
    out.first.emplace(std::move(path), std::move(e));
  }
  out.second = std::move(valid->removed);
  return out;
}

manifest3::ManifestBody SnapshotBody::as_manifest() const {
  manifest3::ManifestBody m;
  m.folder = backup;
  m.device = device;
  m.seq = seq;
  m.lamport = lamport;
  m.created_utc = taken_utc;
  m.base = base;
  m.ids = ids;
  m.entries = entries;
  m.removed = removed;
  return m;
}

Status SnapshotBody::check(const record::RecordHeader& h) const {
  if (backup != h.scope) return Error("its backup is not the record's scope");
  if (device != h.device) return Error("its device is not the record's writer");
  if (seq != h.seq) return Error("its seq is not the record's");
  if (auto v = validate(); !v.ok()) return Error(v.error().full());
  return {};
}

void SnapshotBody::encode(compact::Writer& w) const {
  w.raw(backup);
  w.raw(device);
  w.u64(seq);
  w.u64(lamport);
  w.i64(taken_utc);
  w.i64(expires_utc);
  w.u64(base);
  w.length(ids.size());
  for (const auto& id : ids) w.raw(id);
  w.length(entries.size());
  for (const auto& e : entries) manifest3::encode_entry(w, e);
  w.length(removed.size());
  for (const auto& p : removed) w.bytes(p);
}

Result<SnapshotBody> SnapshotBody::decode(compact::Reader& r) {
  SnapshotBody b;
  b.backup = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.lamport = BRIMLO_TRY(r.u64());
  b.taken_utc = BRIMLO_TRY(r.i64());
  b.expires_utc = BRIMLO_TRY(r.i64());
  b.base = BRIMLO_TRY(r.u64());
  const uint64_t ids = BRIMLO_TRY(r.length(16));
  b.ids.reserve(ids);
  for (uint64_t i = 0; i < ids; ++i) b.ids.push_back(BRIMLO_TRY(r.array<16>()));
  const uint64_t entries = BRIMLO_TRY(r.length(manifest3::kMinWireEntryBytes));
  if (entries > manifest3::kMaxBodyItems) return manifest3::too_many_items(entries);
  b.entries.reserve(entries);
  for (uint64_t i = 0; i < entries; ++i) b.entries.push_back(BRIMLO_TRY(manifest3::decode_entry(r)));
  const uint64_t removed = BRIMLO_TRY(r.length(1));
  if (entries + removed > manifest3::kMaxBodyItems) return manifest3::too_many_items(entries + removed);
  b.removed.reserve(removed);
  for (uint64_t i = 0; i < removed; ++i) b.removed.push_back(BRIMLO_TRY(r.bytes()));
  return b;
}

Result<std::vector<uint8_t>> pack(const SnapshotBody& body) {
  compact::Writer w;
  body.encode(w);
  return record::RecordWriter::compress(w.view());
}

}  // namespace brimlo::snapshot3
