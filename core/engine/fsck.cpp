// `Engine::fsck` and the check of the pack copies beneath it.
#include "core/engine/fsck.h"

#include <algorithm>

#include "core/blockmap/shared_table.h"
#include "core/engine/engine.h"
#include "core/engine/folder_objects.h"
#include "core/engine/folder_state.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/engine/reports.h"
#include "core/engine/repair/damage.h"
#include "core/engine/storage_lookup.h"
#include "core/engine/verify/opened.h"
#include "core/engine/verify/resolver.h"
#include "core/engine/verify/verify.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/pool.h"
#include "core/pool_files.h"
#include "core/record/kinds.h"
#include "core/storage.h"
#include "core/storages3/copies.h"

namespace brimlo::engine {

Result<Fsck3Report> fsck3(Engine& e, bool verify) {
  Fsck3Report report;
  for (const Id& d : BRIMLO_TRY(e.pull_ledger3())) report.forked_devices.push_back(d.str());
  const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
  verify::Opened opened = verify::open_for_reading(e);
  const verify::NameResolver resolver = verify::storage_resolver(e, opened.by_name());

  std::vector<const ledger3::PackTable::Entry*> packs;
  for (const auto& entry : view.packs) packs.push_back(&entry);
  std::ranges::sort(packs, [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : packs) {
    const auto& [pack, record] = *entry;
    if (record.size_class > 5) continue;
    const uint64_t size = uint64_t{1} << (18 + 2 * record.size_class);
    const std::string name = hex::encode(pack);
    for (const ledger3::PackCopy& copy : view.copies(pack)) {
      std::set<std::string> devices;
      for (const auto& d : copy.stored_by) devices.insert(hex::encode(d));
      auto local = resolver.resolve(copy.storage, devices);
      if (!local || !opened.storages.contains(*local)) continue;
      Storage& storage = *opened.storages.at(*local);
      const std::string key = packs::pack_key(name);
      if (!verify) {
        auto there = storage.exists(key);
        if (!there.ok()) {
          if (pool_error(there.error())) continue;  // on a disk that is away
          return std::move(there).error();
        }
        if (!*there) report.missing_copies.push_back({name, copy.storage, "absent"});
        continue;
      }
      auto bytes = storage.get_bounded(key, size);
      if (!bytes.ok()) {
        if (pool_error(bytes.error())) continue;
        if (bytes.error().has(ErrorKind::TooLarge)) {
          report.wrong_length.push_back({name, copy.storage, fmt::format("longer than {} bytes", size)});
          continue;
        }
        return std::move(bytes).error();
      }
      if (!*bytes) {
        report.missing_copies.push_back({name, copy.storage, "absent"});
      } else if ((*bytes)->size() != size) {
        report.wrong_length.push_back({name, copy.storage, fmt::format("{} bytes, expected {}", (*bytes)->size(), size)});
      } else if (crypto::blake3(**bytes) != pack) {
        report.corrupt_copies.push_back({name, copy.storage, "content does not match its name"});
      } else {
        ++report.copies_verified_now;
      }
    }
  }

  // Blocks the folders reference, and the files whose blocks no storage holds.
  for (const auto& [record, path] : e.folders()) {
    if (!holds_folder_key(record)) continue;
    const auto fid = record::parse_id16(record.folder_id.str());
    if (!fid) continue;
    const auto state = BRIMLO_TRY(e.load_state<FolderState>(record.folder_id));
    auto table = BRIMLO_TRY(e.table3(*fid));
    std::set<std::string> lost;
    {
      auto reading = table->read();
      for (const auto& [object, size] : live_objects(state)) {
        ++report.blocks.referenced;
        auto block = storages3::copies::object_bin(object);
        if (block.ok() &&
            !storages3::copies::block_copy_details(view, blockmap::TableView(reading.table), *block).empty())
          ++report.blocks.live;
        else
          lost.insert(object.str());
      }
    }
    report.blocks.missing += lost.size();
    for (const auto& [p, file] : state.files)
      if (!file.deleted &&
          std::ranges::any_of(file.chunks, [&](const auto& c) { return lost.contains(c.object.str()); }))
        report.damaged_files.push_back({record.name, file.modified_by.str(), p});
  }
  return report;
}

Result<FsckReport> fsck(Engine& host, bool verify) {
  auto work = [verify](Engine& e) -> Result<FsckReport> {
    const Fsck3Report f3 = BRIMLO_TRY(fsck3(e, verify));
    const ledger3::LedgerView view = BRIMLO_TRY(e.ledger3().view3());
    const int64_t now = static_cast<int64_t>(now_secs());
    std::vector<repair::Damage> damage;
    auto queue = [&](const std::vector<CopyFinding>& found, bool corrupt) {
      for (const CopyFinding& c : found) {
        const StorageSpec* spec = configured_storage(e.config(), c.storage);
        if (spec && is_carrier(*spec)) continue;
        damage.push_back(repair::pack_damage(view, pack_id_of(c.pack), c.storage, corrupt, "fsck", now));
      }
    };
    queue(f3.missing_copies, false);
    queue(f3.corrupt_copies, true);
    queue(f3.wrong_length, true);

    FsckReport report = summarize(f3);
    for (const StorageSpec& spec : e.config().storages)
      if (spec.is_cold()) report.storages_skipped_cold.push_back(spec.name());
    report.repairs_queued = damage.size();

    for (const StorageSpec& spec : Engine::pool_specs(e.config().storages)) {
      auto pool = BRIMLO_TRY(e.open_pool(spec));
      if (auto index = view.tables.find_storage(spec.name())) {
        for (const auto& [pack, record] : view.packs) {
          const ledger3::PackPlace* place = record.place(*index);
          if (!place || !view.live(pack, *index, *place)) continue;
          const auto where = pool->locate_all(packs::pack_key(hex::encode(pack)));
          if (!where.empty() && std::ranges::none_of(where, [](const auto& at) { return at.attached; }))
            ++report.objects_offline;
        }
      }
      if (verify) {
        std::vector<std::string> attached;
        for (const DiskStatus& d : pool->statuses_with(std::nullopt))
          if (d.attached) attached.push_back(d.disk_id);
        BRIMLO_TRY(pool->mark_verified(attached));
      }
      for (const DiskStatus& d : pool->statuses_with(std::nullopt))
        if (!d.attached && d.objects > 0)
          report.disks_offline.push_back(offline_disk_line(d.label, d.place, d.last_verified_utc));
      BRIMLO_TRY(e.save_pool_disks(spec.name(), pool->disks()));
    }

    BRIMLO_TRY(repair::queue_damage(e.home(), damage));
    (void)e.ledger3().ledger_lost_everywhere(false);
    report.ledger_health = e.ledger3().ledger_health().to_json();
    return report;
  };
  return logged_on_with<FsckReport>(
      "fsck", verify ? "with content" : "", [&]() { return host.exclusive(work); },
      [](const FsckReport& r) { return r.to_json(); });
}

}  // namespace brimlo::engine
