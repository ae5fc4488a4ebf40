// The pool's object map (where objects lie, queued deletions, damaged copies)
// and its disk membership (adding, placing, retiring and finding disks).
#include <sys/stat.h>
#include <unistd.h>

#include "core/env/random.h"
#include "core/hex.h"
#include "core/pool.h"
#include "core/util.h"

namespace brimlo {
namespace {

std::string trimmed(std::string_view s) { return std::string(hex::trim(s)); }

}  // namespace

std::vector<ObjectLocation> PoolStorage::locate_all(std::string_view key) {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  auto it = st_.index.objects.find(std::string(key));
  if (it == st_.index.objects.end()) return {};
  std::vector<std::string> holders{it->second.disk};
  holders.insert(holders.end(), it->second.extra.begin(), it->second.extra.end());
  std::vector<ObjectLocation> out;
  for (const auto& id : holders) {
    auto d = st_.index.disks.find(id);
    if (d == st_.index.disks.end()) continue;
    out.push_back(ObjectLocation{id, d->second.label, place_of(st_, id), d->second.last_verified_utc,
                                 it->second.size, found.contains(id)});
  }
  return out;
}

std::vector<std::pair<std::string, uint64_t>> PoolStorage::objects_on(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& [key, e] : st_.index.objects)
    if (e.holds(disk_id)) out.emplace_back(key, e.size);
  return out;
}

std::map<std::string, std::pair<std::string, uint64_t>> PoolStorage::objects() {
  std::lock_guard lock(mu_);
  std::map<std::string, std::pair<std::string, uint64_t>> out;
  for (const auto& [key, e] : st_.index.objects) out.emplace_hint(out.end(), key, std::pair{e.disk, e.size});
  return out;
}

Result<std::pair<uint64_t, uint64_t>> PoolStorage::apply_pending_deletes(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  std::string id(disk_id);
  auto found = attached(st_);
  auto m = found.find(id);
  if (m == found.end()) return Error("disk is not attached");
  auto q = st_.index.pending_deletes.find(id);
  if (q == st_.index.pending_deletes.end()) return std::pair<uint64_t, uint64_t>{0, 0};
  auto queue = std::move(q->second);
  st_.index.pending_deletes.erase(q);
  uint64_t files = 0, bytes = 0;
  auto disk = st_.index.disks.find(id);
  for (const auto& [key, size] : queue) {
    // Keys were checked when their objects were written; one refused now is left alone.
    if (auto path = data_path(m->second, key); path.ok()) (void)::unlink(path->c_str());
    if (disk != st_.index.disks.end()) disk->second.used_bytes -= std::min(disk->second.used_bytes, size);
    ++files;
    bytes += size;
  }
  st_.dirty_disks.insert(id);
  measure_now(st_.index.disks, id, m->second);
  BRIMLO_TRY(save_index(st_));
  return std::pair<uint64_t, uint64_t>{files, bytes};
}

Result<bool> PoolStorage::drop_bad_copy(std::string_view disk_id, std::string_view key) {
  std::lock_guard lock(mu_);
  std::string id(disk_id);
  auto found = attached(st_);
  if (auto m = found.find(id); m != found.end()) {
    auto path = BRIMLO_TRY(data_path(m->second, key));
    (void)::unlink(path.c_str());
  }
  bool answer = false;
  if (auto it = st_.index.objects.find(std::string(key)); it != st_.index.objects.end()) {
    answer = true;
    if (it->second.holds(id)) {
      uint64_t size = it->second.size;
      answer = it->second.remove_holder(id);
      if (auto d = st_.index.disks.find(id); d != st_.index.disks.end())
        d->second.used_bytes -= std::min(d->second.used_bytes, size);
      if (!answer) st_.index.objects.erase(it);
    }
  }
  st_.dirty_disks.insert(id);
  BRIMLO_TRY(save_index(st_));
  return answer;
}

Status PoolStorage::mark_verified(const std::vector<std::string>& disk_ids) {
  std::lock_guard lock(mu_);
  int64_t now = util::now_utc();
  for (const auto& id : disk_ids)
    if (auto d = st_.index.disks.find(id); d != st_.index.disks.end()) d->second.last_verified_utc = now;
  for (auto& [key, e] : st_.index.objects)
    for (const auto& id : disk_ids)
      if (e.holds(id)) e.checked[id] = now;
  return save_index(st_);
}

Status PoolStorage::set_retired(std::string_view disk_id, bool retired) {
  std::lock_guard lock(mu_);
  auto d = st_.index.disks.find(std::string(disk_id));
  if (d == st_.index.disks.end()) return Error("unknown disk");
  d->second.retired = retired;
  return save_index(st_);
}

Status PoolStorage::set_disk_place(std::string_view disk_id, std::string_view place) {
  std::lock_guard lock(mu_);
  auto d = st_.index.disks.find(std::string(disk_id));
  if (d == st_.index.disks.end()) return Error("unknown disk");
  d->second.place = trimmed(place);
  st_.dirty_disks.insert(d->first);
  return save_index(st_);
}

std::optional<PoolDisk> PoolStorage::disk_by_label(std::string_view text) {
  std::lock_guard lock(mu_);
  for (const auto& [id, d] : st_.index.disks)
    if (d.label == text || id == text) return d;
  return std::nullopt;
}

std::vector<PoolDisk> PoolStorage::disks() {
  std::lock_guard lock(mu_);
  (void)attached(st_);
  std::vector<PoolDisk> out;
  for (const auto& [id, d] : st_.index.disks) out.push_back(d);
  return out;
}

std::vector<std::pair<std::filesystem::path, DiskMarker>> PoolStorage::unknown_disks() {
  std::lock_guard lock(mu_);
  st_.attached_cache.reset();
  (void)attached(st_);
  return st_.unknown;
}

bool PoolStorage::marker_matches(const std::filesystem::path& mount, std::string_view disk_id) const {
  auto marker = DiskMarker::read(mount);
  return marker && marker->pool_id == identity_.pool_id && marker->disk_id == disk_id;
}

Result<PoolDisk> PoolStorage::add_disk_at(const std::filesystem::path& given, std::string_view label,
                                          std::string_view place) {
  if (hex::trim(label).empty()) return Error("the disk needs a label");
  struct stat st {};
  if (::stat(given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error::fmt("{} is not a directory (is the disk mounted?)", given.string());
  std::error_code ec;
  std::filesystem::path mount = std::filesystem::canonical(given, ec);
  if (ec) mount = given;
  std::lock_guard lock(mu_);
  auto label_taken = [&] {
    for (const auto& [id, d] : st_.index.disks)
      if (d.label == label) return true;
    return false;
  };
  auto label_error = [&] { return Error::fmt("a disk labelled {} already exists in pool {}", label, name_); };
  auto marker = DiskMarker::read(mount);
  if (!marker) {
    if (label_taken()) return label_error();
    std::array<uint8_t, 16> raw{};
    env::fill_random(raw);
    DiskMarker fresh{identity_.pool_id, hex::encode(raw), std::string(label), identity_.vault_tag,
                     util::now_utc(),   1,                {}};
    std::filesystem::create_directories(mount / "brimlo", ec);
    if (ec) return Error::os(ec.value()).context(fmt::format("create {}", (mount / "brimlo").string()));
    BRIMLO_TRY(write_marker(mount, fresh));
    PoolDisk d;
    d.id = fresh.disk_id;
    d.label = std::string(label);
    d.place = trimmed(place);
    d.last_mount = mount.string();
    int64_t now = util::now_utc();
    if (auto space = pool::disk_space(mount)) {
      d.capacity_bytes = space->second;
      d.free_bytes = space->first;
      d.space_measured_utc = now;
    }
    d.last_seen_utc = now;
    d.last_verified_utc = now;
    st_.index.disks[d.id] = d;
    if (st_.attached_cache) (*st_.attached_cache)[d.id] = mount;
    BRIMLO_TRY(write_disk_index(st_, d.id, mount));
    BRIMLO_TRY(save_index(st_));
    return d;
  }
  if (marker->pool_id == identity_.pool_id && marker->vault_tag == identity_.vault_tag) {
    if (st_.index.disks.contains(marker->disk_id))
      return Error::fmt("{} already is disk {} of this pool; run `brimlo disk check {}`", mount.string(),
                        marker->label, marker->label);
    if (label_taken()) return label_error();
    DiskMarker relabelled = *marker;
    relabelled.label = std::string(label);
    auto written = BRIMLO_TRY(write_marker(mount, relabelled));
    adopt(st_, mount, written);
    if (auto d = st_.index.disks.find(written.disk_id); d != st_.index.disks.end()) {
      d->second.place = trimmed(place);
      d->second.last_mount = mount.string();
    }
    st_.attached_cache.reset();
    (void)attached(st_);
    BRIMLO_TRY(save_index(st_));
    auto d = st_.index.disks.find(written.disk_id);
    if (d == st_.index.disks.end()) return Error("the disk could not be taken in");
    return d->second;
  }
  if (marker->vault_tag != identity_.vault_tag)
    return Error::fmt("{} already holds a Brimlo disk of another vault; the program never reuses it", mount.string());
  return Error::fmt("{} already holds disk {} of another pool of this vault", mount.string(), marker->label);
}

}  // namespace brimlo
