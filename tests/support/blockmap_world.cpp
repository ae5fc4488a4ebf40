#include "tests/support/blockmap_world.h"

namespace brimlo::testing {

void FakeMapLedger::commit(const Id16& device, const std::vector<ledger3::Event>& events) {
  for (const auto& e : events) {
    if (const auto* s = std::get_if<ledger3::PackStored>(&e.v)) hold(s->pack, s->storage, s->folder);
    if (const auto* p = std::get_if<ledger3::RecordPublished>(&e.v))
      announce(device, p->seq, blockmap::Announced{p->base, p->parts, p->body_hash, p->size});
  }
}

void FakeMapLedger::hold(const crypto::Hash32& pack, const std::string& storage, const Id16& folder) {
  holders_[pack].insert(storage);
  folders_[pack] = folder;
}

std::vector<blockmap::MapStream> FakeMapLedger::map_streams(const Id16&) const {
  std::vector<blockmap::MapStream> out;
  for (const auto& [device, s] : streams_) {
    out.push_back(s);
    out.back().device = device;
  }
  return out;
}

std::vector<std::string> FakeMapLedger::holders(const crypto::Hash32& pack) const {
  auto it = holders_.find(pack);
  if (it == holders_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::optional<Id16> FakeMapLedger::pack_folder(const crypto::Hash32& pack) const {
  auto it = folders_.find(pack);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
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
  ledger.commit(device, events);
  for (const auto& e : events)
    if (const auto* p = std::get_if<ledger3::RecordPublished>(&e.v))
      trust.announce(device, {record::Kind::BlockMap, p->scope, p->seq, p->base, p->parts, p->body_hash, p->size, 1});
}

}  // namespace brimlo::testing
