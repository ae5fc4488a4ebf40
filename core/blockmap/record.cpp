#include "core/blockmap/record.h"

#include <algorithm>

#include "core/hex.h"
#include "core/packs.h"

namespace brimlo::blockmap {
namespace {

// The fewest encoded bytes of each element, so that counts are checked before reserving.
constexpr size_t kMinPackRefBytes = 33;
constexpr size_t kMinEntryBytes = 32 + 32 + 5 + 1;
constexpr size_t kMinMarkBytes = 32 + 32 + 1 + 1;

}  // namespace

Status BlockMap::check(const record::RecordHeader& header) const {
  if (folder != header.scope) return Error("the body names another folder than its envelope");
  if (device != header.device) return Error("the body names another device than its envelope");
  if (seq != header.seq) return Error("the body names another seq than its envelope");
  return check_limits(header.part_count);
}

Status BlockMap::check_limits(uint16_t parts) const {
  const uint64_t p = std::max<uint64_t>(parts, 1);
  if (seq == 0 || base == 0 || base > seq) return Error::fmt("base {} of record {}", base, seq);
  if (seq == 1 && prev != Hash32{}) return Error("the first record of a stream names a previous one");
  if (packs.size() > kMaxPacks) return Error::fmt("{} packs, more than {}", packs.size(), kMaxPacks);
  if (entries.size() > p * kEntriesPerPart)
    return Error::fmt("{} entries in {} parts, more than {} per part", entries.size(), p, kEntriesPerPart);
  if (marks.size() > p * kMarksPerPart)
    return Error::fmt("{} marks in {} parts, more than {} per part", marks.size(), p, kMarksPerPart);
  for (const auto& pk : packs)
    if (pk.size_class >= packs::kClasses.size())
      return Error::fmt("pack {} has class {}", hex::encode(pk.pack), pk.size_class);
  for (const auto& e : entries) {
    if (e.pack_index >= packs.size()) return Error::fmt("an entry names pack {} of {}", e.pack_index, packs.size());
    const PackRef& pk = packs[e.pack_index];
    const uint64_t pack_bytes = packs::kClasses[pk.size_class];
    if (uint64_t{e.offset} + e.len > pack_bytes)
      return Error::fmt("an entry at {} + {} passes the end of pack {} ({} bytes)", e.offset, e.len,
                        hex::encode(pk.pack), pack_bytes);
    if (e.len < kMinEntryLen || e.len > kMaxEntryLen) return Error::fmt("an entry of {} bytes", e.len);
    if (e.size > kMaxEntrySize) return Error::fmt("an entry of {} plaintext bytes", e.size);
    if (e.flags >= 2) return Error::fmt("entry flags {:#x}", e.flags);
  }
  for (const auto& m : marks)
    if (m.kind < 1 || m.kind > 3) return Error::fmt("mark kind {}", m.kind);
  return {};
}

void BlockMap::encode(compact::Writer& w) const {
  w.raw(folder);
  w.raw(device);
  w.u64(seq);
  w.u64(clock);
  w.u64(base);
  w.raw(prev);
  w.length(packs.size());
  for (const auto& p : packs) {
    w.raw(p.pack);
    w.u8(p.size_class);
  }
  w.length(entries.size());
  for (const auto& e : entries) {
    w.raw(e.object);
    w.raw(e.chunk);
    w.u32(e.pack_index);
    w.u32(e.offset);
    w.u32(e.len);
    w.u32(e.size);
    w.u32(e.epoch);
    w.u8(e.flags);
  }
  w.length(marks.size());
  for (const auto& m : marks) {
    w.raw(m.object);
    w.raw(m.pack);
    w.u32(m.offset);
    w.u8(m.kind);
  }
}

Result<BlockMap> BlockMap::decode(compact::Reader& r) {
  BlockMap b;
  b.folder = BRIMLO_TRY(r.array<16>());
  b.device = BRIMLO_TRY(r.array<16>());
  b.seq = BRIMLO_TRY(r.u64());
  b.clock = BRIMLO_TRY(r.u64());
  b.base = BRIMLO_TRY(r.u64());
  b.prev = BRIMLO_TRY(r.array<32>());
  const uint64_t packs = BRIMLO_TRY(r.length(kMinPackRefBytes));
  b.packs.reserve(packs);
  for (uint64_t i = 0; i < packs; ++i) {
    PackRef p;
    p.pack = BRIMLO_TRY(r.array<32>());
    p.size_class = BRIMLO_TRY(r.u8());
    b.packs.push_back(p);
  }
  const uint64_t entries = BRIMLO_TRY(r.length(kMinEntryBytes));
  b.entries.reserve(entries);
  for (uint64_t i = 0; i < entries; ++i) {
    MapEntry e;
    e.object = BRIMLO_TRY(r.array<32>());
    e.chunk = BRIMLO_TRY(r.array<32>());
    e.pack_index = BRIMLO_TRY(r.u32());
    e.offset = BRIMLO_TRY(r.u32());
    e.len = BRIMLO_TRY(r.u32());
    e.size = BRIMLO_TRY(r.u32());
    e.epoch = BRIMLO_TRY(r.u32());
    e.flags = BRIMLO_TRY(r.u8());
    b.entries.push_back(e);
  }
  const uint64_t marks = BRIMLO_TRY(r.length(kMinMarkBytes));
  b.marks.reserve(marks);
  for (uint64_t i = 0; i < marks; ++i) {
    Mark m;
    m.object = BRIMLO_TRY(r.array<32>());
    m.pack = BRIMLO_TRY(r.array<32>());
    m.offset = BRIMLO_TRY(r.u32());
    m.kind = BRIMLO_TRY(r.u8());
    b.marks.push_back(m);
  }
  return b;
}

}  // namespace brimlo::blockmap
