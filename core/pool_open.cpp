// Opening a pool, finding its disks, and keeping the pool index and the disks'
// own indexes in step.
#include <sys/stat.h>

#include "core/env/files.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/util.h"

namespace brimlo {
namespace {

// Constant time over the longer text; a difference in length is a mismatch.
bool same_mac(std::string_view a, std::string_view b) {
  size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

Result<std::unique_ptr<PoolStorage>> PoolStorage::open(const StorageSpec& spec, const std::filesystem::path& device_dir,
                                                       PoolIdentity identity) {
  const auto* pool = std::get_if<StorageSpec::Pool>(&spec.v);
  if (!pool) return Error::fmt("storage {} is not a disk pool", spec.name());
  std::filesystem::path index_path = device_dir / ("pool-" + identity.pool_id + ".json");
  PoolIndex index;
  struct stat st {};
  if (::stat(index_path.c_str(), &st) == 0) {
    auto text = env::read_file(index_path);
    if (!text.ok()) return std::move(text).error().context(fmt::format("read {}", index_path.string()));
    auto value = json::parse(*text);
    if (!value.ok()) return std::move(value).error().context(fmt::format("parse {}", index_path.string()));
    auto parsed = PoolIndex::from_json(*value);
    if (!parsed.ok()) return std::move(parsed).error().context(fmt::format("parse {}", index_path.string()));
    index = std::move(parsed).value();
  }
  index.pool_id = identity.pool_id;
  index.format = 1;
  for (const auto& disk : pool->disks) index.disks.try_emplace(disk.id, disk);

  std::unique_ptr<PoolStorage> p(new PoolStorage(std::move(identity)));
  p->name_ = pool->name;
  p->place_ = spec.place();
  p->scan_roots_ = pool->scan_roots;
  p->index_path_ = std::move(index_path);
  p->min_reserve_bytes_ = pool->min_reserve_bytes;
  p->reserve_percent_ = pool->reserve_percent;
  p->verify_after_days_ = pool->verify_after_days;
  p->copies_ = pool->copies == 0 ? 1 : pool->copies;
  p->st_.index = std::move(index);
  return p;
}

PoolStorage::~PoolStorage() { (void)flush(); }

void PoolStorage::set_verify_setting(Parallelism p) {
  std::lock_guard lock(mu_);
  verify_setting_ = p;
}

std::map<std::string, std::filesystem::path> PoolStorage::attached(State& st) {
  if (st.attached_cache) return *st.attached_cache;
  std::map<std::string, std::filesystem::path> found;
  for (const auto& [id, disk] : st.index.disks) {
    if (!disk.last_mount) continue;
    auto marker = DiskMarker::read(*disk.last_mount);
    if (marker && marker->pool_id == identity_.pool_id && marker->disk_id == id) found[id] = *disk.last_mount;
  }
  st.unknown.clear();
  bool changed = false;
  auto roots = pool::volume_roots();
  for (const auto& root : scan_roots_) roots.emplace_back(root, 1);
  for (auto& [mount, marker] : pool::scan_mounts(roots)) {
    if (marker.pool_id != identity_.pool_id) continue;
    if (st.index.disks.contains(marker.disk_id)) {
      if (marker.vault_tag == identity_.vault_tag && marker.mac_hex.empty()) (void)write_marker(mount, marker);
      found.try_emplace(marker.disk_id, mount);
    } else if (marker.vault_tag != identity_.vault_tag) {
      continue;
    } else if (!marker.mac_hex.empty() &&
               same_mac(marker.mac_hex, identity_.marker_mac(marker.pool_id, marker.disk_id, marker.created_utc))) {
      adopt(st, mount, marker);
      found[marker.disk_id] = mount;
      changed = true;
    } else {
      log::warn("brimlo::pool", {log::kv("pool", name_), log::kv("disk", marker.label)},
                "unknown disk without a valid marker MAC; not used (brimlo disk add takes it in)");
      st.unknown.emplace_back(mount, marker);
    }
  }
  int64_t now = util::now_utc();
  for (const auto& [id, mount] : found) {
    auto it = st.index.disks.find(id);
    if (it == st.index.disks.end()) continue;
    PoolDisk& d = it->second;
    if (!d.last_mount || !same_path(*d.last_mount, mount)) {
      d.last_mount = mount.string();
      changed = true;
    }
    if (now - d.last_seen_utc > 60) {
      d.last_seen_utc = now;
      changed = true;
    }
    auto space = pool::disk_space(mount);
    // A disk swapped for another of a different size at the same mount is measured again at once.
    if (space && now - d.space_measured_utc <= 60 && space->second != d.capacity_bytes) space = pool::disk_space(mount);
    else if (now - d.space_measured_utc <= 60) space.reset();
    if (space) {
      d.capacity_bytes = space->second;
      d.free_bytes = space->first;
      d.space_measured_utc = now;
      changed = true;
    }
  }
  if (changed) (void)save_index(st);
  st.attached_cache = found;
  return found;
}

void PoolStorage::adopt(State& st, const std::filesystem::path& mount, const DiskMarker& marker) {
  DiskIndex listed = DiskIndex::read(mount).value_or(DiskIndex{});
  uint64_t total = 0;
  for (const auto& [key, size] : listed.objects) {
    auto path = data_path(mount, key);
    if (!path.ok()) continue;
    struct stat fs {};
    if (::stat(path->c_str(), &fs) != 0 || static_cast<uint64_t>(fs.st_size) != size) continue;
    auto [it, added] = st.index.objects.try_emplace(key);
    if (added) {
      it->second.disk = marker.disk_id;
      it->second.size = size;
    } else {
      it->second.add_holder(marker.disk_id);
    }
    total += size;
  }
  PoolDisk d;
  d.id = marker.disk_id;
  d.label = marker.label;
  d.last_mount = mount.string();
  d.place = listed.place;
  d.used_bytes = total;
  d.last_seen_utc = util::now_utc();
  if (auto space = pool::disk_space(mount)) {
    d.capacity_bytes = space->second;
    d.free_bytes = space->first;
    d.space_measured_utc = d.last_seen_utc;
  }
  st.index.disks[d.id] = std::move(d);
}

std::optional<std::filesystem::path> PoolStorage::mount_of(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  auto it = found.find(std::string(disk_id));
  if (it == found.end()) return std::nullopt;
  return it->second;
}

Result<std::filesystem::path> PoolStorage::data_path(const std::filesystem::path& mount, std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  return mount / "brimlo" / std::filesystem::path(key);
}

Status PoolStorage::save_index(State& st) const {
  const env::MonoTime start = env::clock().now();
  BRIMLO_TRY(util::write_atomic(index_path_, st.index.text()));
  st.index_dirty = false;
  st.last_save = env::clock().now();
  st.last_save_took = *st.last_save - start;
  return {};
}

Status PoolStorage::save_soon(State& st, std::string_view key) const {
  // Saving the whole index per object would make filling a disk quadratic; so
  // would saving once a second an index that takes a second to save, hence the
  // wait grows with the time the last save took.
  bool bulk = key.starts_with("packs/") || key.starts_with("chunks/");
  if (!bulk) return save_index(st);
  st.index_dirty = true;
  const env::MonoTime now = env::clock().now();
  if (!st.last_save) st.last_save = now;
  const auto wait = std::max<env::MonoTime::duration>(std::chrono::seconds(1), 10 * st.last_save_took);
  if (now - *st.last_save < wait) return {};
  return save_index(st);
}

Status PoolStorage::write_disk_index(const State& st, const std::string& disk_id,
                                     const std::filesystem::path& mount) const {
  auto it = st.index.disks.find(disk_id);
  if (it == st.index.disks.end()) return {};
  DiskIndex d;
  d.pool_id = identity_.pool_id;
  d.disk_id = disk_id;
  d.label = it->second.label;
  d.written_utc = util::now_utc();
  for (const auto& [key, e] : st.index.objects)
    if (e.holds(disk_id)) d.objects.emplace_hint(d.objects.end(), key, e.size);
  d.place = it->second.place;
  return util::write_atomic(mount / "brimlo" / "index.json", d.text());
}

Result<DiskMarker> PoolStorage::write_marker(const std::filesystem::path& mount, DiskMarker marker) const {
  marker.mac_hex = identity_.marker_mac(marker.pool_id, marker.disk_id, marker.created_utc);
  BRIMLO_TRY(util::write_atomic(mount / ".brimlo-disk.json", json::pretty(marker.to_json())));
  return marker;
}

Status PoolStorage::flush() {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  auto dirty = std::exchange(st_.dirty_disks, {});
  bool wrote = false;
  for (const auto& id : dirty) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    if (auto w = write_disk_index(st_, id, it->second); !w.ok()) {
      // Objects written since the last save are not left out of the pool index for it.
      if (st_.index_dirty) (void)save_index(st_);
      return w;
    }
    wrote = true;
    measure_now(st_.index.disks, id, it->second);
  }
  if (wrote || st_.index_dirty) return save_index(st_);
  return {};
}

void PoolStorage::measure_now(std::map<std::string, PoolDisk>& disks, const std::string& disk_id,
                              const std::filesystem::path& mount) {
  auto it = disks.find(disk_id);
  if (it == disks.end()) return;
  auto space = pool::disk_space(mount);
  if (!space) return;
  it->second.capacity_bytes = space->second;
  it->second.free_bytes = space->first;
  it->second.space_measured_utc = util::now_utc();
}

std::string PoolStorage::place_of(const State& st, const std::string& disk_id) const {
  auto it = st.index.disks.find(disk_id);
  if (it == st.index.disks.end() || it->second.place.empty()) return place_;
  return it->second.place;
}

std::set<std::string> PoolStorage::places_holding(const State& st, const ObjectEntry& e) const {
  std::set<std::string> out{place_of(st, e.disk)};
  for (const auto& id : e.extra) out.insert(place_of(st, id));
  return out;
}

uint64_t PoolStorage::reserve(uint64_t total) const {
  uint64_t share = total / 100;
  uint64_t pct = reserve_percent_ != 0 && share > UINT64_MAX / reserve_percent_ ? UINT64_MAX : share * reserve_percent_;
  return std::max(min_reserve_bytes_, pct);
}

}  // namespace brimlo
