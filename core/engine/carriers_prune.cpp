// Pruning transferrers after a folder's pull: the packs every destination of
// a transferrer has received are dropped in the ledger, then deleted from it.
#include "core/blockmap/shared_table.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/folder3/manifest_cache.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/members3.h"
#include "core/engine/storage_lookup.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/manifest3/reader.h"
#include "core/packs.h"
#include "core/storage.h"
#include "core/storages3/carriers.h"

namespace brimlo {

Status Engine::prune_carriers(const vault::FolderRecord& folder) {
  OpenedStorages opened = BRIMLO_TRY(open_storages(true));
  std::erase_if(opened, [](const auto& entry) { return !engine::is_carrier(entry.first); });
  if (opened.empty()) return {};
  if (folder.key_hex.empty() && folder.epoch_keys.empty()) return {};

  const record::Id16 fid = BRIMLO_TRY(engine::bin(folder.folder_id.str()));
  auto table = BRIMLO_TRY(table3(fid));
  const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
  const record::Id16 me = ledger3().me3();
  const manifest3::HeldIndex held = engine::folder3::load_manifests(home_, fid).held_index();

  storages3::carriers::CarrierConfig config;
  for (const auto& [storage, ids] : config_.carrier_for) {
    auto& devices = config[storage];
    for (const Id& id : ids)
      if (auto d = record::parse_id16(id.str())) devices.push_back(*d);
  }
  const auto destinations = storages3::carriers::carrier_destinations_held(config, held);

  std::vector<std::pair<Storage*, std::vector<ledger3::Hash32>>> drops;
  {
    auto reading = table->read();
    for (auto& [spec, storage] : opened) {
      std::optional<std::vector<record::Id16>> to;
      if (auto it = destinations.find(spec.name()); it != destinations.end()) to = it->second;
      auto delivered =
          BRIMLO_TRY(storages3::carriers::delivered_packs(view, reading.table, fid, spec.name(), held, me, to));
      if (delivered.empty()) continue;
      for (auto& event : storages3::carriers::drop_events(spec.name(), delivered))
        ledger3().core().pending.push_back(std::move(event));
      drops.emplace_back(storage.get(), std::move(delivered));
    }
  }
  if (drops.empty()) return {};
  BRIMLO_TRY(ledger3().commit_now());
  for (const auto& [storage, dropped] : drops)
    for (const ledger3::Hash32& pack : dropped) (void)storage->remove(packs::pack_key(hex::encode(pack)));  // the drop is recorded
  return {};
}

}  // namespace brimlo
