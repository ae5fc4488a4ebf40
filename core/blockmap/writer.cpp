#include "core/blockmap/writer.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "core/hex.h"
#include "core/ledger3/store_files.h"
#include "core/packs.h"
#include "core/quoted.h"

namespace brimlo::blockmap {
namespace {

constexpr uint64_t kMaxDeltas = 1024;
constexpr int kAttempts = 4;

Result<Hash32> parse_hash(std::string_view text) {
  const auto hash = ledger3::store_files::hash_from_hex(text);
  if (!hash) return Error::fmt("{} is not a hash", quoted(text));
  return *hash;
}

Result<uint32_t> narrow(uint64_t v) {
  if (v > UINT32_MAX) return Error("out of range integral type conversion attempted");
  return static_cast<uint32_t>(v);
}

// One pack of a body being built: its class and its entries by offset.
struct Group {
  uint8_t size_class = 0;
  std::map<uint32_t, MapEntry> entries;
};

}  // namespace

Result<std::vector<WrittenPack>> writer::written_packs(std::span<const StoredPacks> stored, const ChunkLookup& lookup) {
  std::map<Hash32, WrittenPack> by_name;
  for (const auto& [storage, packs] : stored) {
    for (const auto& p : packs) {
      const Hash32 name = BRIMLO_TRY(parse_hash(p.name));
      if (auto it = by_name.find(name); it != by_name.end()) {
        auto& names = it->second.storages;
        if (std::find(names.begin(), names.end(), storage) == names.end()) names.push_back(storage);
        continue;
      }
      WrittenPack w;
      w.pack = name;
      w.storages = {storage};
      for (const auto& [object, loc] : p.members) {
        WrittenMember m;
        m.object = BRIMLO_TRY(parse_hash(object));
        const auto cls = packs::class_index(loc.pack_len);
        if (!cls) return Error::fmt("pack {} has length {}, not a size class", loc.pack, loc.pack_len);
        w.size_class = static_cast<uint8_t>(*cls);
        const auto info = lookup(object);
        if (!info) return Error::fmt("no chunk known for object {}", object);
        m.chunk = info->chunk;
        m.size = info->size;
        m.epoch = info->epoch;
        m.offset = BRIMLO_TRY(narrow(loc.offset));
        m.len = BRIMLO_TRY(narrow(loc.len));
        w.members.push_back(m);
      }
      by_name.emplace(name, std::move(w));
    }
  }
  std::vector<WrittenPack> out;
  for (auto& [name, w] : by_name) out.push_back(std::move(w));
  return out;
}

Result<ApplyReport> MapPublish::apply_to(MapTable& table, const PackOwnership& owns) const {
  MapUpdate u;
  u.device = body.device;
  u.records.emplace_back(body, hash);
  return table.apply(std::span(&u, 1), owns);
}

MapWriter MapWriter::from_view(const Id16& folder, const Id16& device, uint32_t epoch, const ledger3::LedgerView& view,
                               uint64_t floor) {
  MapWriter w;
  w.folder = folder;
  w.device = device;
  w.epoch = epoch;
  const auto found = view.streams.find({static_cast<uint8_t>(record::Kind::BlockMap), folder, device});
  if (found != view.streams.end() && !found->second.announced.empty()) {
    const ledger3::Stream& s = found->second;
    const auto& [head, newest] = *s.announced.rbegin();
    w.last_seq = head;
    w.prev = newest.body_hash;
    if (const auto b = s.base_record()) w.base_seq = b->seq;
    if (auto b = s.announced.find(w.base_seq); b != s.announced.end()) w.base_size = b->second.size;
    for (auto it = s.announced.upper_bound(w.base_seq); it != s.announced.end(); ++it) {
      ++w.deltas;
      w.delta_size += it->second.size;
    }
  }
  const bool ahead = floor > w.last_seq;
  if (ahead) {
    w.last_seq = floor;
    w.prev = {};
  }
  w.force_base = w.base_seq == 0 || ahead;
  return w;
}

Result<BlockMap> MapWriter::body(std::span<const WrittenPack> written, uint64_t clock, const MapTable* table,
                                 const ledger3::LedgerView& view) const {
  BlockMap b;
  b.folder = folder;
  b.device = device;
  b.seq = last_seq + 1;
  b.clock = clock;
  b.prev = b.seq == 1 ? Hash32{} : prev;
  std::map<Hash32, Group> groups;
  const bool delta = !force_base && deltas < kMaxDeltas && base_size > 4 * delta_size;
  if (delta) {
    b.base = base_seq;
    b.marks = pending_marks;
  } else {
    if (!table) return Error("a base of the block map needs the map table");
    b.base = b.seq;
    std::map<Hash32, bool> held;
    auto is_held = [&](const Hash32& pack) {
      auto [it, fresh] = held.try_emplace(pack, false);
      if (fresh) it->second = !view.holders(pack).empty();
      return it->second;
    };
    for (const auto& r : BRIMLO_TRY(table->rows_by(device))) {
      if (!is_held(r.pack)) continue;
      auto [g, fresh] = groups.try_emplace(r.pack);
      if (fresh) g->second.size_class = r.size_class;
      g->second.entries[r.offset] = MapEntry{r.object, r.chunk, 0, r.offset, r.len, r.size, r.epoch, r.flags};
    }
    // One mark per (pack, offset, lost or not): the newest, and a pending one over any from the table.
    std::map<std::tuple<Hash32, uint32_t, bool>, std::pair<uint64_t, Mark>> kept;
    for (const auto& m : BRIMLO_TRY(table->marks_by(device))) {
      if (!is_held(m.pack)) continue;
      auto key = std::make_tuple(m.pack, m.offset, m.kind == MarkKind::Lost);
      const Mark mark{m.object, m.pack, m.offset, static_cast<uint8_t>(m.kind)};
      auto [it, fresh] = kept.try_emplace(key, m.clock, mark);
      if (!fresh && m.clock >= it->second.first) it->second = {m.clock, mark};
    }
    for (const auto& m : pending_marks)
      kept.insert_or_assign(std::make_tuple(m.pack, m.offset, m.kind == static_cast<uint8_t>(MarkKind::Lost)),
                            std::pair{UINT64_MAX, m});
    for (const auto& [key, value] : kept) b.marks.push_back(value.second);
  }
  for (const auto& w : written) {
    auto [g, fresh] = groups.try_emplace(w.pack);
    if (fresh) g->second.size_class = w.size_class;
    else if (g->second.size_class != w.size_class)
      return Error::fmt("pack {} written under two classes", hex::encode(w.pack));
    for (const auto& m : w.members)
      g->second.entries[m.offset] = MapEntry{m.object, m.chunk, 0, m.offset, m.len, m.size, m.epoch, 0};
  }
  for (const auto& [pack, g] : groups) {
    const auto index = static_cast<uint32_t>(b.packs.size());
    b.packs.push_back({pack, g.size_class});
    for (const auto& [offset, e] : g.entries) {
      b.entries.push_back(e);
      b.entries.back().pack_index = index;
    }
  }
  return b;
}

Result<record::SealedRecord> MapWriter::seal(const record::RecordWriter& records, const BlockMap& body) const {
  if (body.seq != last_seq + 1 || body.folder != folder || body.device != device)
    return Error("not the next record of this map stream");
  compact::Writer w;
  body.encode(w);
  const auto compressed = BRIMLO_TRY(record::RecordWriter::compress(w.view()));
  const record::StreamRef stream{record::Kind::BlockMap, folder, device, {}, {}};
  auto sealed = BRIMLO_TRY(records.seal_compressed(stream, body.seq, body.base, record::KeyId::meta(folder, epoch), compressed));
  if (auto st = body.check_limits(sealed.part_count); !st.ok())
    return Error::fmt("block map record {}: {}", body.seq, st.error().full());
  return sealed;
}

std::vector<ledger3::Event> MapWriter::events(std::span<const WrittenPack> written, const BlockMap& body,
                                              const record::SealedRecord& sealed) const {
  std::vector<ledger3::Event> out;
  for (const auto& w : written)
    for (const auto& s : w.storages) out.push_back({ledger3::PackStored{s, w.pack, w.size_class, folder, body.seq}});
  ledger3::RecordPublished p;
  p.kind = static_cast<uint8_t>(record::Kind::BlockMap);
  p.scope = folder;
  p.seq = body.seq;
  p.base = body.base;
  p.parts = sealed.part_count;
  p.body_hash = sealed.hash;
  p.size = sealed.bytes;
  out.push_back({p});
  return out;
}

Result<MapPublish> MapWriter::publish(const record::RecordWriter& records, std::span<Storage* const> metadata,
                                      std::span<const WrittenPack> written, uint64_t clock, const MapTable* table,
                                      const ledger3::LedgerView& view) {
  if (metadata.empty()) return Error("no metadata storage to write the block map to");
  Storage& first = *metadata.front();
  std::optional<std::pair<BlockMap, record::SealedRecord>> done;
  for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
    auto b = BRIMLO_TRY(body(written, clock, table, view));
    auto sealed = BRIMLO_TRY(seal(records, b));
    bool taken = false;
    for (const auto& [name, bytes] : sealed.parts) {
      if (!BRIMLO_TRY(first.put_if_absent(name, bytes))) {
        taken = true;
        break;
      }
    }
    if (!taken) {
      done.emplace(std::move(b), std::move(sealed));
      break;
    }
    // Another writer of this device took the seq: move past it and restate everything.
    ++last_seq;
    prev = {};
    force_base = true;
  }
  if (!done) return Error::fmt("block map seqs of this device are taken on {}", first.name());
  auto& [b, sealed] = *done;
  for (auto* other : metadata.subspan(1))
    for (const auto& [name, bytes] : sealed.parts) BRIMLO_TRY(other->put_if_absent(name, bytes));

  MapPublish out{b, sealed.hash, events(written, b, sealed)};
  last_seq = b.seq;
  prev = sealed.hash;
  if (b.is_base()) {
    base_seq = b.seq;
    base_size = sealed.bytes;
    deltas = 0;
    delta_size = 0;
    force_base = false;
  } else {
    ++deltas;
    delta_size += sealed.bytes;
  }
  pending_marks.clear();
  return out;
}

}  // namespace brimlo::blockmap
