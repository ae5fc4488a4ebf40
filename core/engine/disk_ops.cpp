// Checking, ejecting and retiring one disk of a disk pool, found by label or
// id across all pools; each writes the pool's disk records back afterwards.
#include "core/engine/disk_ops.h"

#include "core/activity.h"
#include "core/engine/engine.h"
#include "core/engine/engine_ledger.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/logged.h"
#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/packs.h"
#include "core/pool.h"
#include "core/storage.h"
#include "core/storages3/pools.h"

namespace brimlo {

namespace engine {

json::Value DiskCheckReport::to_json() const {
  json::Value v = json::Value::object();
  v["pool"] = pool;
  v["label"] = label;
  v["mount"] = storage::lossy_utf8(mount.native());
  v["objects_checked"] = objects_checked;
  v["bytes_checked"] = bytes_checked;
  v["bad"] = bad;
  v["missing"] = missing;
  v["adopted"] = adopted;
  v["objects_removed"] = objects_removed;
  v["bytes_removed"] = bytes_removed;
  v["objects_added"] = objects_added;
  v["bytes_added"] = bytes_added;
  v["group_copies"] = group_copies;
  v["group_short"] = group_short;
  return v;
}

json::Value DiskAddReport::to_json() const {
  json::Value v = json::Value::object();
  v["pool"] = pool;
  v["disk"] = disk.to_json();
  v["objects_added"] = objects_added;
  v["bytes_added"] = bytes_added;
  if (warning) v["warning"] = *warning;
  return v;
}

}  // namespace engine

namespace {

// Filling a disk with what it should hold needs the vault's copy planning,
// which this device does not run yet: nothing is added.
Result<std::pair<uint64_t, uint64_t>> fill_disk(PoolStorage& /*pool*/, const PoolDisk& /*disk*/) {
  return std::pair<uint64_t, uint64_t>{0, 0};
}

// Whether a pack's copies are all on `pool` (or nowhere the ledger knows).
bool only_on(const ledger3::LedgerView& view, const std::string& key, const std::string& pool) {
  auto name = packs::pack_of_key(key);
  if (!name) return true;
  auto bytes = hex::decode(*name);
  if (!bytes.ok() || bytes->size() != 32) return true;
  ledger3::Hash32 pack{};
  std::copy(bytes->begin(), bytes->end(), pack.begin());
  for (const std::string& holder : view.holders(pack))
    if (holder != pool) return false;
  return true;
}

}  // namespace

Result<engine::DiskCheckReport> Engine::disk_check(std::string_view disk, bool full) {
  return engine::logged_on_with<engine::DiskCheckReport>(
      "disk check", disk,
      [&]() -> Result<engine::DiskCheckReport> {
        auto [pool, found] = BRIMLO_TRY(find_disk(disk));
        auto mount = pool->mount_of(found.id);
        if (!mount) return Error::fmt("disk {} is not attached", found.label);
        engine::DiskCheckReport report;
        report.pool = pool->name();
        report.label = found.label;
        report.mount = *mount;

        std::optional<activity::Guard> task;
        task.emplace(activity::start("disk_check", found.label, 0, activity::Unit::Items));
        std::tie(report.objects_removed, report.bytes_removed) = BRIMLO_TRY(pool->apply_pending_deletes(found.id));
        task->set_phase("verify");
        VerifyOutcome outcome = BRIMLO_TRY(pool->verify_disk(found.id, full));
        report.objects_checked = outcome.objects_checked;
        report.bytes_checked = outcome.bytes_checked;
        report.adopted = outcome.adopted;
        report.bad = outcome.bad;
        report.missing = outcome.missing;

        const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
        std::vector<std::string> good;
        if (full)
          for (auto& [key, size] : pool->objects_on(found.id)) good.push_back(std::move(key));
        std::vector<std::string> lost = outcome.bad;
        lost.insert(lost.end(), outcome.missing.begin(), outcome.missing.end());
        for (auto& event : storages3::pools::disk_check_events(*pool, view, good, lost))
          ledger3().core().pending.push_back(std::move(event));

        if (!found.retired) {  // a retired disk takes nothing new
          task->step("fill", 0, activity::Unit::Bytes);
          std::tie(report.objects_added, report.bytes_added) = BRIMLO_TRY(fill_disk(*pool, found));
        }
        task.reset();
        BRIMLO_TRY(commit3());
        BRIMLO_TRY(pool->flush());
        report.group_copies = pool->copies();
        report.group_short = pool->group_shortfall().first;
        BRIMLO_TRY(save_pool_disks(report.pool, pool->disks()));
        return report;
      },
      [](const engine::DiskCheckReport& r) { return r.to_json(); });
}

Result<std::filesystem::path> Engine::disk_eject(std::string_view disk) {
  return engine::logged_on_with<std::filesystem::path>(
      "disk eject", disk,
      [&]() -> Result<std::filesystem::path> {
        auto [pool, found] = BRIMLO_TRY(find_disk(disk));
        auto mount = pool->eject(found.id);
        if (!mount.ok()) return std::move(mount).error().context(fmt::format("eject disk {}", found.label));
        BRIMLO_TRY(save_pool_disks(pool->name(), pool->disks()));
        return *mount;
      },
      [](const std::filesystem::path& p) { return json::Value(storage::lossy_utf8(p.native())); });
}

Result<uint64_t> Engine::disk_retire(std::string_view disk) {
  return engine::logged_on_with<uint64_t>(
      "disk retire", disk,
      [&]() -> Result<uint64_t> {
        auto [pool, found] = BRIMLO_TRY(find_disk(disk));
        BRIMLO_TRY(pool->set_retired(found.id, true));
        const ledger3::LedgerView view = BRIMLO_TRY(ledger3().view3());
        const std::string name = pool->name();
        uint64_t only_here = 0;
        for (const auto& [key, size] : pool->objects_on(found.id))
          if (only_on(view, key, name)) ++only_here;
        BRIMLO_TRY(save_pool_disks(name, pool->disks()));
        return only_here;
      },
      [](uint64_t n) { return json::Value(n); });
}

}  // namespace brimlo
