#include "core/engine/write_targets.h"

#include <algorithm>

#include "core/blockmap/table.h"
#include "core/engine/engine.h"
#include "core/storages3/copies.h"

namespace brimlo::engine {

BlockStanding BlockStanding::of(const ledger3::LedgerView& view, const blockmap::MapTable& table, const Id& object) {
  BlockStanding out;
  auto block = storages3::copies::object_bin(object);
  if (!block.ok()) return out;
  const blockmap::TableView rows(table);
  out.copies = view.block_copies(*block, rows);
  for (const ledger3::Place& place : rows.places_of(*block)) {
    const ledger3::PackRecord* pack = view.packs.find(place.pack);
    if (!pack) continue;
    pack->places.for_each([&](const ledger3::PlaceList::Entry& e) {
      const std::string* name = view.tables.storage_at(e.storage);
      if (name && e.place.dropped_at != 0 && e.place.dropped_at >= e.place.stored_at) out.dropped.insert(*name);
    });
  }
  return out;
}

bool WriteTargets::wants(std::string_view storage, const BlockStanding* standing) const {
  const std::string name(storage);
  if (closed.contains(name)) return false;
  if (carriers.contains(name)) return true;
  if (storages && !storages->contains(name)) return false;
  if (!storages && trash && *trash == name) return false;
  if (!standing || !standing->dropped.contains(name)) return true;
  for (const std::string& other : standing->copies) {
    if (other == name || (trash && other == *trash)) continue;
    if (!carriers.contains(other)) return false;
  }
  return true;
}

}  // namespace brimlo::engine

namespace brimlo {

engine::WriteTargets Engine::write_targets(const vault::FolderRecord& record) const {
  engine::WriteTargets out;
  for (const StorageSpec& spec : config_.storages) {
    const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v);
    if (dir && dir->carrier) out.carriers.insert(spec.name());
  }
  out.closed = closed_storages();
  if (record.placement && (!record.placement->storages.empty() || !record.placement->places.empty())) {
    const Placement& p = *record.placement;
    std::set<std::string> selected;
    for (const StorageSpec& spec : config_.storages) {
      const std::string name = spec.name();
      if (out.carriers.contains(name) || out.closed.contains(name)) continue;
      const bool by_name = std::find(p.storages.begin(), p.storages.end(), name) != p.storages.end();
      const bool by_place = std::find(p.places.begin(), p.places.end(), spec.place()) != p.places.end();
      if (by_name || by_place) selected.insert(name);
    }
    if (!selected.empty()) out.storages = std::move(selected);
  }
  out.trash = trash_storage_here();
  return out;
}

}  // namespace brimlo
