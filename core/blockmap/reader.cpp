#include "core/blockmap/reader.h"

namespace brimlo::blockmap::reader {
namespace {

// Where to read a stream from: after this seq, or not at all.
std::optional<uint64_t> read_after(const ledger3::Stream& s, const WriterRow* w) {
  const uint64_t head = s.announced.rbegin()->first;
  const auto newest = s.base_record();
  if (newest && (!w || newest->seq > w->base)) return newest->seq - 1;  // from the newest base on
  if (!w) return std::nullopt;
  if (head <= w->seq) return std::nullopt;
  return w->seq;
}

}  // namespace

Result<ApplyReport> pull(MapTable& table, const record::RecordStore& store, const ledger3::LedgerView& view,
                         record::RecordsRefused& tally) {
  std::vector<MapUpdate> updates;
  std::vector<RefusedRecord> refusals;
  constexpr auto kKind = static_cast<uint8_t>(record::Kind::BlockMap);
  for (auto it = view.streams.lower_bound({kKind, table.folder, {}});
       it != view.streams.end() && it->first.kind == kKind && it->first.scope == table.folder; ++it) {
    const Id16& device = it->first.device;
    const ledger3::Stream& s = it->second;
    if (s.announced.empty()) continue;
    const uint64_t head = s.announced.rbegin()->first;
    const WriterRow* w = nullptr;
    for (const auto& row : table.writers)
      if (row.device == device) {
        w = &row;
        break;
      }
    const auto after = read_after(s, w);
    if (!after) continue;
    const record::StreamRef ref{record::Kind::BlockMap, table.folder, device, {}, {}};
    auto read = BRIMLO_TRY(store.read_after<BlockMap>(ref, *after, tally));
    MapUpdate u;
    u.device = device;
    for (auto& r : read.accepted) {
      const uint64_t seq = r.body.seq;
      if (seq > head) continue;  // not announced yet
      const auto a = s.announced.find(seq);
      if (a == s.announced.end() || a->second.base != r.body.base) {
        refusals.push_back({device, seq, "announced another base"});
        continue;
      }
      u.records.emplace_back(std::move(r.body), r.header.hash);
    }
    if (!u.records.empty()) updates.push_back(std::move(u));
  }
  const Id16 folder = table.folder;
  auto report = BRIMLO_TRY(table.apply(updates, [&](const Hash32& pack) {
    const auto f = view.pack_folder(pack);
    return !f || *f == folder;
  }));
  report.refused.insert(report.refused.end(), refusals.begin(), refusals.end());
  return report;
}

}  // namespace brimlo::blockmap::reader
