// What the store feeds the merged view: one device's own contribution, one
// stored batch applied under its scope, whether a cached view still fits,
// and the finished view readers query.
#include <algorithm>
#include <set>

#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/store.h"
#include "core/ledger3/view_cache.h"

namespace brimlo::ledger3 {

namespace {

constexpr uint16_t kStoredTag = 3, kVerifiedTag = 4, kDroppedTag = 5;

// Decides which held-back member events of one pack take effect; gives how
// many did not.
uint64_t resolve_members(LedgerView& view, const Hash32& id, PackRecord& rec) {
  std::vector<MemberEvent> events = std::move(*rec.member_events);
  rec.member_events.reset();
  sort_member_events(events);

  if (!rec.has_origin()) {
    const MemberEvent* best = nullptr;
    for (const MemberEvent& e : events)
      if (e.kind == kStoredTag &&
          (!best || !(full_stamp(e.stamp, view.tables) < full_stamp(best->stamp, view.tables))))
        best = &e;
    if (best) {
      rec.size_class = best->size_class;
      rec.folder = best->folder;
      rec.writer = best->stamp.dev;
      rec.map_seq = best->map_seq;
      rec.stamp = best->stamp;
    }
  }
  std::set<uint16_t> writers;
  for (const MemberEvent& e : events)
    if (e.kind == kStoredTag && e.folder == rec.folder) writers.insert(e.stamp.dev);

  uint64_t refused = 0;
  for (const MemberEvent& e : events) {
    const bool taken = rec.folder != kNoFolder && e.folder == rec.folder &&
                       (e.kind == kStoredTag || e.kind == kVerifiedTag ||
                        (e.kind == kDroppedTag && writers.contains(e.stamp.dev)));
    if (!taken) {
      ++refused;
      continue;
    }
    const uint8_t mark = e.kind == kStoredTag ? kMarkStored : e.kind == kVerifiedTag ? kMarkVerified : kMarkDropped;
    mark_dev(rec.place_mut(e.storage), view.extra_marks, {id, e.storage, mark}, e.stamp.dev, e.stamp.clock, e.time);
  }
  return refused;
}

std::optional<Batch> open_batch(const SignedRecord& rec, const crypto::SecretKey& key) {
  auto body = LedgerRecord::open(rec, key, kBatchOpenLimit);
  if (!body.ok()) return std::nullopt;
  auto batch = Batch::from_compact(*body);
  if (!batch.ok()) return std::nullopt;
  return std::move(batch).value();
}

}  // namespace

Result<LedgerView> LedgerStore::contribution(const Id16& device, uint64_t seq, const KeyLookup& keys) const {
  LedgerView view;
  const ledger::Head h = head(device);
  const std::string dev_hex = record::hex16(device);
  uint64_t from = 1;
  if (h.base && seq >= h.base->seq) {
    const uint64_t base = h.base->seq;
    auto parts = BRIMLO_TRY(checkpoint(device));
    if (!parts) return Error::fmt("checkpoint {} of {} is missing", base, dev_hex);
    auto key = keys(parts->front().key_id);
    if (!key) return Error::fmt("no key for checkpoint {} of {}", base, dev_hex);
    auto cp = BRIMLO_TRY(Checkpoint::open(*parts, *key));
    view.merge(cp.view.restricted_to(device));
    from = base + 1;
  }
  const NoRoles roles;
  for (uint64_t s = from; s <= seq; ++s) {
    auto rec = BRIMLO_TRY(read_record(batch_path(device, s)));
    if (!rec) return Error::fmt("batch {} of {} is missing", s, dev_hex);
    auto key = keys(rec->key_id);
    if (!key) return Error::fmt("no key for batch {} of {}", s, dev_hex);
    auto body = BRIMLO_TRY(LedgerRecord::open(*rec, *key, kBatchOpenLimit));
    auto batch = BRIMLO_TRY(Batch::from_compact(body));
    view.apply_scoped_with(batch, EventScope::vault(), roles);
  }
  return view;
}

bool LedgerStore::cache_fits(const ViewCache& cache) const {
  for (const auto& [device, seq] : cache.heads)
    if (head(device).seq < seq) return false;
  return true;
}

LedgerView LedgerStore::finish(const LedgerView& raw) const {
  LedgerView out = raw;
  for (const Id16& device : devices())
    if (head(device).forked) out.forked.insert(device);
  if (out.finished) return out;
  out.finished = true;
  for (auto& [id, rec] : out.packs)
    if (rec.member_events) out.events_refused += resolve_members(out, id, rec);
  return out;
}

namespace store {

void apply_record(LedgerView& view, const SignedRecord& rec, const std::map<Id16, uint64_t>& heads,
                  const KeyLookup& keys, const ScopeLookup& scopes, const FolderRoles& roles) {
  if (auto it = heads.find(rec.device); it != heads.end() && it->second >= rec.seq) return;
  auto key = keys(rec.key_id);
  if (!key) return;
  auto scope = scopes(rec.device, rec.key_id);
  if (!scope) return;
  const Id16 expected = scope->is_shared() ? scope->folder : Id16{};
  if (rec.scope != expected) return;
  auto batch = open_batch(rec, *key);
  if (!batch || batch->device != rec.device || batch->seq != rec.seq) return;
  view.apply_scoped_with(*batch, *scope, roles);
}

}  // namespace store

}  // namespace brimlo::ledger3
