#include "tests/support/blockmap_world.h"

#include "core/ledger3/scope.h"
#include "tests/support/ledger3_views.h"

namespace brimlo::testing {

void commit_events(ledger3::LedgerView& view, const Id16& device, const std::vector<ledger3::Event>& events) {
  const uint64_t clock = view.max_clock + 1;
  view.apply_scoped_with(view_batch(device, clock, clock, events), ledger3::EventScope::vault(), ledger3::NoRoles());
}

void hold(ledger3::LedgerView& view, const crypto::Hash32& pack, const std::string& storage, const Id16& folder) {
  commit_events(view, id16(0xee), {ledger3::Event{ledger3::PackStored{storage, pack, 0, folder, 1}}});
}

void announce_map(ledger3::LedgerView& view, const Id16& device, const Id16& folder, uint64_t seq, uint64_t base,
                  const crypto::Hash32& hash, uint64_t size, uint16_t parts) {
  announce_record(view, record::Kind::BlockMap, device, folder, seq, base, hash, size, parts);
}

void announce_record(ledger3::LedgerView& view, record::Kind kind, const Id16& device, const Id16& folder,
                     uint64_t seq, uint64_t base, const crypto::Hash32& hash, uint64_t size, uint16_t parts) {
  ledger3::RecordPublished p;
  p.kind = static_cast<uint8_t>(kind);
  p.scope = folder;
  p.seq = seq;
  p.base = base;
  p.parts = parts;
  p.body_hash = hash;
  p.size = size;
  commit_events(view, device, {ledger3::Event{p}});
}

MapVault::Device& MapVault::device(uint8_t n) {
  auto& d = devices_[n];
  if (!d) {
    d = std::make_unique<Device>(id16(n), keys, vault);
    trust.trust(d->id(), d->signer.verifying_key());
  }
  return *d;
}

void MapVault::commit(const Id16& device, const std::vector<ledger3::Event>& events) {
  commit_events(view, device, events);
  for (const auto& e : events)
    if (const auto* p = std::get_if<ledger3::RecordPublished>(&e.v))
      trust.announce(device, {record::Kind::BlockMap, p->scope, p->seq, p->base, p->parts, p->body_hash, p->size, 1});
}

}  // namespace brimlo::testing
