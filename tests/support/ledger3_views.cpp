#include "tests/support/ledger3_views.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/hex.h"

namespace brimlo::testing {

using namespace ledger3;

Batch view_batch(const record::Id16& device, uint64_t seq, uint64_t clock, const std::vector<Event>& events,
                 int64_t time_utc, std::vector<std::pair<record::Id16, uint64_t>> seen) {
  Batch b;
  b.device = device;
  b.seq = seq;
  b.clock = clock;
  b.time_utc = time_utc;
  b.seen = std::move(seen);
  for (const Event& e : events) b.events.push_back(e.to_raw());
  return b;
}

namespace {

std::string hx(std::span<const uint8_t> b) { return hex::encode(b).substr(0, 8); }

std::string dev_name(const Tables& t, uint16_t i) {
  const Id16* id = t.device_at(i);
  return id ? hx(*id) : fmt::format("dev#{}", i);
}
std::string folder_name(const Tables& t, uint32_t i) {
  if (i == kNoFolder) return "-";
  const Id16* id = t.folder_at(i);
  return id ? hx(*id) : fmt::format("folder#{}", i);
}
std::string storage_name(const Tables& t, uint16_t i) {
  const std::string* s = t.storage_at(i);
  return s ? *s : fmt::format("storage#{}", i);
}
std::string stamp(const Tables& t, const PackStamp& s) {
  return fmt::format("({} {} {} {})", s.clock, dev_name(t, s.dev), s.seq, s.index);
}
std::string ids(const std::vector<Id16>& v) {
  std::vector<std::string> out;
  for (const auto& id : v) out.push_back(hx(id));
  return fmt::format("[{}]", fmt::join(out, " "));
}

std::string pack_text(const LedgerView& v, const Hash32& id, const PackRecord& r) {
  std::string s = fmt::format("pack {} class {} folder {} writer {} map_seq {} stamp {}\n", hx(id), r.size_class,
                              folder_name(v.tables, r.folder), r.has_origin() ? dev_name(v.tables, r.writer) : "-",
                              r.map_seq, r.has_origin() ? stamp(v.tables, r.stamp) : "-");
  std::vector<std::string> places;
  r.places.for_each([&](const PlaceList::Entry& e) {
    const PackPlace& p = e.place;
    places.push_back(fmt::format("  on {} stored {} @{}/{} verified {} @{}/{} dropped {} @{}\n",
                                 storage_name(v.tables, e.storage), ids(v.set_of(id, e.storage, 0, p.stored_by)),
                                 p.stored_at, p.stored_utc, ids(v.set_of(id, e.storage, 1, p.verified_by)),
                                 p.verified_at, p.verified_utc, ids(v.set_of(id, e.storage, 2, p.dropped_by)),
                                 p.dropped_at));
  });
  std::sort(places.begin(), places.end());
  std::vector<std::string> members;
  if (r.member_events)
    for (const MemberEvent& m : *r.member_events)
      members.push_back(fmt::format("  member {} on {} folder {} class {} map_seq {} stamp {} time {}\n", m.kind,
                                    storage_name(v.tables, m.storage), folder_name(v.tables, m.folder), m.size_class,
                                    m.map_seq, stamp(v.tables, m.stamp), m.time));
  std::sort(members.begin(), members.end());
  for (const auto& p : places) s += p;
  for (const auto& m : members) s += m;
  return s;
}

}  // namespace

std::string canonical(const LedgerView& v) {
  std::vector<std::string> packs;
  for (const auto& [id, rec] : v.packs) packs.push_back(pack_text(v, id, rec));
  std::sort(packs.begin(), packs.end());
  std::string s = fmt::format("{}", fmt::join(packs, ""));
  for (const auto& [k, stream] : v.streams) {
    s += fmt::format("stream {} {} {} base {}\n", k.kind, hx(k.scope), hx(k.device), stream.base);
    for (const auto& [seq, a] : stream.announced)
      s += fmt::format("  {} base {} parts {} hash {} size {} at {}\n", seq, a.base, a.parts, hx(a.body_hash), a.size,
                       a.at);
  }
  for (const auto& [d, name] : v.device_names) {
    const EventStamp& st = v.name_stamps.at(d);
    s += fmt::format("name {} {} ({} {} {} {})\n", hx(d), name, st.clock, hx(st.device), st.seq, st.index);
  }
  for (const auto& f : v.folders) s += fmt::format("folder {}\n", hx(f));
  for (const auto& [name, clock] : v.retired) s += fmt::format("retired {} {}\n", name, clock);
  for (const auto& [by, acks] : v.vault_acks)
    for (const auto& [of, seq] : acks) s += fmt::format("ack {} {} {}\n", hx(by), hx(of), seq);
  if (v.vault_acks.size()) s += fmt::format("ackers {}\n", v.vault_acks.size());
  for (const auto& [key, acks] : v.folder_acks) {
    s += fmt::format("folder ackers {} {}\n", hx(key.first), hx(key.second));
    for (const auto& [of, seq] : acks) s += fmt::format("  {} {}\n", hx(of), seq);
  }
  for (const auto& d : v.forked) s += fmt::format("forked {}\n", hx(d));
  for (const auto& [k, seq] : v.conflicts)
    s += fmt::format("conflict {} {} {} {}\n", k.kind, hx(k.scope), hx(k.device), seq);
  for (const auto& [k, r] : v.snapshots)
    s += fmt::format("snapshot {} {} {} taken {} {} {} {} {} expired {} stamp {}\n", hx(k.backup), hx(k.device), k.seq,
                     r.taken, r.taken_utc, r.expires_utc, r.files, r.bytes, r.expired,
                     r.stamp ? fmt::format("{} {} {} {}", r.stamp->clock, hx(r.stamp->device), r.stamp->seq,
                                           r.stamp->index)
                             : "-");
  for (const auto& b : v.backups_stopped) s += fmt::format("stopped {}\n", hx(b));
  s += fmt::format("clock {} batches {} refused {} unknown {} spare {} finished {}\n", v.max_clock, v.batches,
                   v.events_refused, v.events_unknown, v.spare_count, v.finished);
  return s;
}

}  // namespace brimlo::testing
