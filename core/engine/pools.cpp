// Disk pools seen from the engine: their identity in the vault, opening a
// configured pool, its disks' statuses and lists, and the minimum free space
// of local-directory storages.
#include <algorithm>

#include "core/crypto.h"
#include "core/engine/engine.h"
#include "core/pool.h"
#include "core/pool_files.h"

namespace brimlo {
namespace {

StorageSpec::Pool* pool_of(StorageSpec& spec) { return std::get_if<StorageSpec::Pool>(&spec.v); }

}  // namespace

PoolIdentity Engine::pool_identity(std::string_view pool) const {
  // Epoch 0's key first: a pool keeps its identity across vault key rotations.
  const auto& held = vault_epochs_.keys;
  const crypto::SecretKey* key = &keys_.master;
  if (auto first = held.find(0); first != held.end()) {
    key = &first->second;
  } else if (!held.empty()) {
    key = &held.rbegin()->second;
  }
  return PoolIdentity::derive(*key, local_vault_.vault_id.str(), pool);
}

Result<std::unique_ptr<PoolStorage>> Engine::open_pool(const StorageSpec& spec) const {
  auto pool = BRIMLO_TRY(PoolStorage::open(spec, home_, pool_identity(spec.name())));
  const auto& settings = config_.verify_parallelism;
  auto setting = settings.find(spec.name());
  if (setting == settings.end()) setting = settings.find("*");
  if (setting != settings.end()) pool->set_verify_setting(setting->second);
  return pool;
}

std::vector<StorageSpec> Engine::pool_specs(const std::vector<StorageSpec>& storages) {
  std::vector<StorageSpec> out;
  for (const auto& spec : storages)
    if (std::holds_alternative<StorageSpec::Pool>(spec.v)) out.push_back(spec);
  return out;
}

Result<std::vector<DiskStatus>> Engine::disks() {
  std::vector<DiskStatus> rows;
  for (const auto& spec : pool_specs(config_.storages)) {
    auto pool = BRIMLO_TRY(open_pool(spec));
    auto seen = pool->statuses_with(std::nullopt);
    rows.insert(rows.end(), std::make_move_iterator(seen.begin()), std::make_move_iterator(seen.end()));
    BRIMLO_TRY(save_pool_disks(spec.name(), pool->disks()));
  }
  return rows;
}

Result<std::pair<std::unique_ptr<PoolStorage>, PoolDisk>> Engine::find_disk(std::string_view disk) {
  for (const auto& spec : pool_specs(config_.storages)) {
    auto pool = BRIMLO_TRY(open_pool(spec));
    for (const auto& d : pool->disks()) {
      if (d.label == disk || (disk.size() >= 8 && std::string_view(d.id).starts_with(disk)))
        return std::pair{std::move(pool), d};
    }
  }
  return Error::fmt("unknown disk {}", disk);
}

Status Engine::save_pool_disks(std::string_view pool, const std::vector<PoolDisk>& disks) {
  for (auto& spec : config_.storages) {
    if (spec.name() != pool) continue;
    StorageSpec::Pool* p = pool_of(spec);
    if (!p || p->disks == disks) return {};
    p->disks = disks;
    BRIMLO_TRY(config_.save(home_));
    return note_written();
  }
  return {};
}

std::vector<Engine::UnknownDisk> Engine::unknown_pool_disks() const {
  std::vector<UnknownDisk> out;
  for (const auto& spec : pool_specs(config_.storages)) {
    auto pool = open_pool(spec);
    if (!pool.ok()) continue;  // a pool that cannot be opened has nothing to show
    for (const auto& [mount, marker] : (*pool)->unknown_disks()) out.push_back({spec.name(), mount, marker.label});
  }
  return out;
}

Status Engine::set_storage_min_free(std::string_view storage, std::optional<MinFree> min_free) {
  auto spec = std::find_if(config_.storages.begin(), config_.storages.end(),
                           [&](const StorageSpec& s) { return s.name() == storage; });
  if (spec == config_.storages.end()) return Error::fmt("no storage named {}", storage);
  if (pool_of(*spec))
    return Error::fmt("{} is a disk pool: it keeps its own reserve on every disk (set when the pool is added)", storage);
  auto* dir = std::get_if<StorageSpec::LocalDir>(&spec->v);
  if (!dir)
    return Error::fmt("{} is not on a disk of this device; a minimum free space applies to local directories only",
                      storage);
  dir->min_free = min_free;
  BRIMLO_TRY(config_.save(home_));
  // The next space check judges the storage by the new setting.
  freespace::forget(freespace::Place::storage(storage));
  return note_written();
}

}  // namespace brimlo
