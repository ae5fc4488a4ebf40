#include "tests/support/manifest_world.h"

#include <gtest/gtest.h>

namespace brimlo::testing {

ManifestVault::Device& ManifestVault::device(uint8_t n) {
  auto& slot = devices_[n];
  if (!slot) {
    slot = std::make_unique<Device>(id16(n), folder, keys, vault);
    trust.trust(id16(n), slot->signer.verifying_key());
  }
  return *slot;
}

void FakeLedger::announce(const Id16& device, const record::SealedRecord& r) {
  auto& s = streams_[{r.kind, r.scope, device}];
  s.scope = r.scope;
  s.device = device;
  s.newest = std::max(s.newest, r.seq);
  if (r.base == r.seq) s.base = std::max(s.base, r.seq);
}

std::vector<record::AnnouncedStream> FakeLedger::streams(record::Kind kind) const {
  std::vector<record::AnnouncedStream> out;
  for (const auto& [key, s] : streams_)
    if (std::get<0>(key) == kind) out.push_back(s);
  return out;
}

void ManifestVault::announce(const Id16& device, const record::SealedRecord& r) {
  ledger.announce(device, r);
  trust.announce(device, {r.kind, r.scope, r.seq, r.base, r.part_count, r.hash, r.bytes, r.seq});
}

std::optional<record::SealedRecord> ManifestVault::publish(Device& d, Storage& storage, const manifest3::Files& files,
                                                           bool announce_it) {
  const uint64_t lamport = ++lamport_;
  auto pending = d.manifests.seal(d.writer, key, files, lamport, 1'700'000'000 + static_cast<int64_t>(lamport));
  EXPECT_TRUE(pending.ok()) << pending.error().full();
  if (!pending.ok() || !pending->has_value()) return std::nullopt;
  record::SealedRecord sealed = (*pending)->sealed;
  for (const auto& [name, bytes] : sealed.parts) {
    auto put = storage.put_if_absent(name, bytes);
    EXPECT_TRUE(put.ok() && *put) << name;
  }
  d.manifests.commit(std::move(**pending));
  if (announce_it) announce(d.id(), sealed);
  return sealed;
}

crypto::Hash32 h32(uint8_t b) {
  crypto::Hash32 h;
  h.fill(b);
  return h;
}

manifest3::FileEntry test_entry(std::string path, const Id16& by, uint64_t clock, uint64_t size) {
  manifest3::FileEntry e;
  e.path = std::move(path);
  e.version = {{by, clock}};
  e.size = size;
  e.content_hash.emplace().fill(static_cast<uint8_t>(clock));
  if (size) {
    manifest3::Chunk3 c;
    c.chunk.fill(static_cast<uint8_t>(clock));
    c.object.fill(static_cast<uint8_t>(clock + 1));
    c.size = size;
    e.chunks.push_back(c);
  }
  e.modified_by = by;
  e.modified_clock = clock;
  e.held = true;
  return e;
}

}  // namespace brimlo::testing
