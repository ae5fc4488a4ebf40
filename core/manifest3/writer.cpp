#include "core/manifest3/writer.h"

#include <vector>

namespace brimlo::manifest3 {

Result<std::optional<Pending>> ManifestWriter::seal(const record::RecordWriter& signer, const record::KeyId& key,
                                                    const Files& current, uint64_t lamport,
                                                    int64_t created_utc) const {
  if (signer.device() != device) return Error("a device writes only its own manifests");

  std::vector<const FileEntry*> changed;
  for (const auto& [path, e] : current) {
    auto it = files.find(path);
    if (it == files.end() || it->second != e) changed.push_back(&e);
  }
  std::vector<std::string> removed;
  for (const auto& [path, e] : files)
    if (!current.contains(path)) removed.push_back(path);

  BodyHeader h;
  h.folder = folder;
  h.device = device;
  h.lamport = lamport;
  h.created_utc = created_utc;
  h.seq = seq + 1;
  h.prev = prev;
  bool is_base = true;
  if (seq == 0) {
    h.prev = Hash32{};
  } else if (!needs_base) {
    if (changed.empty() && removed.empty()) return std::optional<Pending>();
    const uint64_t n = h.seq - base;
    is_base = base == 0 || record::ChainRule{min_chain, size_ratio, max_chain}.base_due(n, base_bytes, delta_bytes);
  }
  h.base = is_base ? h.seq : base;

  ManifestBody body;
  if (is_base) {
    std::vector<const FileEntry*> all;
    all.reserve(current.size());
    for (const auto& [path, e] : current) all.push_back(&e);
    body = ManifestBody::make(h, std::span<const FileEntry* const>(all), {});
  } else {
    body = ManifestBody::make(h, std::span<const FileEntry* const>(changed), removed);
  }
  compact::Writer w;
  body.encode(w);
  auto compressed = BRIMLO_TRY(record::RecordWriter::compress(w.view()));
  const record::StreamRef stream{record::Kind::Manifest, folder, device, std::nullopt, std::nullopt};
  Pending p;
  p.sealed = BRIMLO_TRY(signer.seal_compressed(stream, h.seq, h.base, key, compressed));
  p.entries = body.entries.size();
  p.removed = body.removed.size();
  p.files = current;
  p.is_base = is_base;
  return std::optional<Pending>(std::move(p));
}

void ManifestWriter::commit(Pending pending) {
  seq = pending.sealed.seq;
  prev = pending.sealed.hash;
  if (pending.is_base) {
    base = seq;
    base_bytes = pending.sealed.bytes;
    delta_bytes = 0;
  } else {
    delta_bytes += pending.sealed.bytes;
  }
  needs_base = false;
  files = std::move(pending.files);
}

}  // namespace brimlo::manifest3
