#include "core/storages3/pools.h"

#include <algorithm>

#include "core/hex.h"
#include "core/ledger3/store_files.h"
#include "core/packs.h"
#include "core/pool.h"

namespace brimlo::storages3::pools {
namespace {

// The pack of a pool key "packs/<2 hex>/<64 hex>"; none for any other key.
std::optional<ledger3::Hash32> pack_of(std::string_view key) {
  auto name = packs::pack_of_key(key);
  if (!name) return std::nullopt;
  return ledger3::store_files::hash_from_hex(*name);
}

}  // namespace

bool group_rule_met(PoolStorage& pool, std::string_view pack, std::vector<std::string>& added) {
  const uint32_t want = pool.copies();
  if (want < 2) return true;
  const std::string key = packs::pack_key(pack);
  size_t held = pool.places_of(key).size();
  if (held >= want) return true;
  auto read = pool.get_bounded(key, storage::size_bound(key));
  if (!read.ok() || !*read) return false;
  const Bytes& bytes = **read;
  if (hex::encode(crypto::blake3(bytes)) != pack) return false;
  for (const PoolDisk& disk : pool.disks()) {
    if (held >= want) break;
    if (disk.retired || !pool.mount_of(disk.id) || !pool.wants_copy(disk.id, key)) continue;
    if (!pool.add_copy_on_disk(disk.id, key, bytes).ok()) continue;
    if (std::find(added.begin(), added.end(), disk.label) == added.end()) added.push_back(disk.label);
    held = pool.places_of(key).size();
  }
  return held >= want;
}

std::vector<copies::DiskCopy> pool_pack_copies(PoolStorage& pool, std::string_view pack) {
  std::vector<copies::DiskCopy> out;
  for (ObjectLocation& at : pool.locate_all(packs::pack_key(pack)))
    out.push_back(copies::DiskCopy{std::move(at.label), std::move(at.place), at.last_verified_utc, at.attached});
  return out;
}

std::vector<ledger3::Event> disk_check_events(PoolStorage& pool, const ledger3::LedgerView& view,
                                              std::span<const std::string> good, std::span<const std::string> lost) {
  std::vector<ledger3::Event> out;
  const std::string storage = pool.name();
  for (const std::string& key : good) {
    auto pack = pack_of(key);
    if (!pack || !view.is_held(*pack, storage)) continue;
    ledger3::PackVerified e;
    e.storage = storage;
    e.pack = *pack;
    out.push_back(ledger3::Event{std::move(e)});
  }
  auto dropped = lost_events(pool, view, lost);
  out.insert(out.end(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
  return out;
}

std::vector<ledger3::Event> lost_events(PoolStorage& pool, const ledger3::LedgerView& view,
                                        std::span<const std::string> lost) {
  std::vector<ledger3::Event> out;
  const std::string storage = pool.name();
  for (const std::string& key : lost) {
    auto pack = pack_of(key);
    if (!pack || !view.is_held(*pack, storage) || !pool.locate_all(key).empty()) continue;
    ledger3::PackDropped e;
    e.storage = storage;
    e.pack = *pack;
    out.push_back(ledger3::Event{std::move(e)});
  }
  return out;
}

BookSets book_sets(const ledger3::LedgerView& view, std::string_view storage, std::span<const blockmap::PackRef> given,
                   const std::optional<std::set<std::string>>& extra) {
  BookSets out;
  if (auto index = view.tables.find_storage(storage)) {
    for (const auto& [pack, record] : view.packs) {
      const ledger3::PackPlace* place = record.place(*index);
      if (!place || !view.live(pack, *index, *place)) continue;
      std::string name = hex::encode(pack);
      auto holders = view.holders(pack);
      if (std::any_of(holders.begin(), holders.end(), [&](const std::string& s) { return s != storage; }))
        out.elsewhere.insert(name);
      out.booked.insert(std::move(name));
    }
  }
  for (const blockmap::PackRef& p : given) out.extra_bytes += packs::class_size(p.size_class).value_or(0);
  if (extra)
    for (const std::string& name : *extra) out.extra_keys.insert(packs::pack_key(name));
  return out;
}

}  // namespace brimlo::storages3::pools
