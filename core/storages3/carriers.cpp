#include "core/storages3/carriers.h"

#include <algorithm>

#include "core/manifest3/reader.h"
#include "core/storages3/moves.h"

namespace brimlo::storages3::carriers {
namespace {

bool holds(const std::vector<ledger3::Id16>& devices, const ledger3::Id16& device) {
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// Whether every destination, or without any this device and another, holds the block.
bool reached(const std::vector<ledger3::Id16>& held, const ledger3::Id16& self,
             const std::optional<std::vector<ledger3::Id16>>& destinations) {
  if (destinations)
    return std::all_of(destinations->begin(), destinations->end(),
                       [&](const ledger3::Id16& d) { return holds(held, d); });
  return holds(held, self) &&
         std::any_of(held.begin(), held.end(), [&](const ledger3::Id16& d) { return d != self; });
}

}  // namespace

CarrierConfig carrier_destinations(const CarrierConfig& config,
                                   const std::function<bool(const ledger3::Id16&)>& filter) {
  CarrierConfig out;
  for (const auto& [carrier, devices] : config) {
    if (devices.empty()) continue;
    auto& kept = out[carrier];
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(kept), filter);
  }
  return out;
}

CarrierConfig carrier_destinations_held(const CarrierConfig& config, const manifest3::HeldIndex& held) {
  return carrier_destinations(config, [&](const ledger3::Id16& d) { return held.devices.contains(d); });
}

Result<std::vector<ledger3::Hash32>> delivered_packs(const ledger3::LedgerView& view, const blockmap::MapTable& table,
                                                     const ledger3::Id16& folder, std::string_view carrier,
                                                     const ObjectHolders& holders, const ledger3::Id16& self,
                                                     const std::optional<std::vector<ledger3::Id16>>& destinations) {
  std::set<ledger3::Hash32> candidates;
  if (auto index = view.tables.find_storage(carrier)) {
    for (const auto& [pack, record] : view.packs) {
      const ledger3::PackPlace* place = record.place(*index);
      if (place && view.live(pack, *index, *place) && view.pack_folder(pack) == folder) candidates.insert(pack);
    }
  }
  std::vector<ledger3::Hash32> out;
  if (candidates.empty()) return out;
  auto members = BRIMLO_TRY(moves::members_of_packs(table, candidates));
  for (const ledger3::Hash32& pack : candidates) {
    auto it = members.find(pack);
    if (it == members.end()) continue;
    bool delivered = std::all_of(it->second.begin(), it->second.end(), [&](const blockmap::MapRow& row) {
      return reached(holders.holders(row.object), self, destinations);
    });
    if (delivered) out.push_back(pack);
  }
  return out;
}

std::vector<ledger3::Event> drop_events(std::string_view storage, std::span<const ledger3::Hash32> packs) {
  std::vector<ledger3::Event> out;
  out.reserve(packs.size());
  for (const ledger3::Hash32& pack : packs) {
    ledger3::PackDropped e;
    e.storage = std::string(storage);
    e.pack = pack;
    out.push_back(ledger3::Event{std::move(e)});
  }
  return out;
}

}  // namespace brimlo::storages3::carriers
