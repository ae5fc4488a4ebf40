// Carriers: transferrer storages that packs travel on to other devices of the
// vault. Once every destination holds what a pack carries, the pack is
// delivered and may be dropped from the carrier.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ledger3/view.h"
#include "core/object_holders.h"

namespace brimlo::blockmap {
class MapTable;
}
namespace brimlo::manifest3 {
struct HeldIndex;
}

namespace brimlo::storages3::carriers {

// Carrier storage name -> the devices it carries for, as configured.
using CarrierConfig = std::map<std::string, std::vector<ledger3::Id16>, std::less<>>;

// The carriers with destinations configured, each with those that pass the
// filter in configured order (possibly none).
CarrierConfig carrier_destinations(const CarrierConfig& config,
                                   const std::function<bool(const ledger3::Id16&)>& filter);
// Destinations that published manifests of the folder the index was built from.
CarrierConfig carrier_destinations_held(const CarrierConfig& config, const manifest3::HeldIndex& held);

// The folder's packs with a live copy on the carrier whose every live member
// block has reached its destinations, ascending by pack id. With destinations,
// every one of them must hold each block; without (the carrier has no entry in
// the destination map), this device and at least one other must. A pack the
// table does not list is kept; one whose members are all marked dead is
// delivered. Fails only when the table's members cannot be read.
Result<std::vector<ledger3::Hash32>> delivered_packs(const ledger3::LedgerView& view, const blockmap::MapTable& table,
                                                     const ledger3::Id16& folder, std::string_view carrier,
                                                     const ObjectHolders& holders, const ledger3::Id16& self,
                                                     const std::optional<std::vector<ledger3::Id16>>& destinations);

// One `PackDropped` per pack, in order.
std::vector<ledger3::Event> drop_events(std::string_view storage, std::span<const ledger3::Hash32> packs);

}  // namespace brimlo::storages3::carriers
