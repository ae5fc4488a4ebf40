// The pool's `Storage` operations: listings from the index alone, reads from an
// attached holder, writes of verified copies in distinct places, and deletes that
// wait for absent disks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/env/files.h"
#include "core/pool.h"
#include "core/storage_files.h"
#include "core/util.h"

namespace brimlo {
namespace {

bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

Result<bool> PoolStorage::put_if_absent(std::string_view key, std::span<const uint8_t> bytes) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  if (st_.index.objects.contains(std::string(key))) return false;
  auto [first, mount] = BRIMLO_TRY(choose_disk_outside(st_, bytes.size(), nullptr));
  BRIMLO_TRY(write_object(st_, first, mount, key, bytes));
  st_.last_put_disk = first;
  std::set<std::string> places{place_of(st_, first)};
  while (places.size() < copies_) {
    auto next = choose_disk_outside(st_, bytes.size(), &places);
    if (!next.ok()) break;
    places.insert(place_of(st_, next->first));
    BRIMLO_TRY(write_object(st_, next->first, next->second, key, bytes));
  }
  return true;
}

Result<std::optional<Bytes>> PoolStorage::get_bounded(std::string_view key, uint64_t max) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  auto it = st_.index.objects.find(std::string(key));
  if (it == st_.index.objects.end()) return std::optional<Bytes>();
  const ObjectEntry& e = it->second;
  auto found = attached(st_);
  std::vector<std::string> holders{e.disk};
  holders.insert(holders.end(), e.extra.begin(), e.extra.end());
  bool any = false;
  for (const auto& id : holders) {
    auto m = found.find(id);
    if (m == found.end()) continue;
    any = true;
    auto path = BRIMLO_TRY(data_path(m->second, key));
    auto read_error = [&](int err) { return Error::os(err).context(fmt::format("read {}", path.string())); };
    env::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      // A holder that lacks its file is no answer while another attached holder may have it.
      if (absent(errno)) continue;
      return read_error(errno);
    }
    struct stat st {};
    uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size > max) return storage::too_large(key, size, max);
    Bytes out;
    out.reserve(static_cast<size_t>(size));
    if (auto r = storage::read_at(fd.get(), 0, max == UINT64_MAX ? max : max + 1, out); !r.ok())
      return read_error(r.error().os_error());
    if (out.size() > max) return storage::too_large(key, out.size(), max);
    return std::optional<Bytes>(std::move(out));
  }
  if (!any) {
    auto d = st_.index.disks.find(e.disk);
    return PoolError::needs_disk(d == st_.index.disks.end() ? std::string() : d->second.label, e.disk, place_)
        .error();
  }
  return std::optional<Bytes>();
}

Result<std::optional<Bytes>> PoolStorage::get_range(std::string_view key, uint64_t offset, uint64_t len) {
  BRIMLO_TRY(storage::validate_key(key));
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(mu_);
    auto it = st_.index.objects.find(std::string(key));
    if (it == st_.index.objects.end()) return std::optional<Bytes>();
    auto found = attached(st_);
    std::vector<std::string> holders{it->second.disk};
    holders.insert(holders.end(), it->second.extra.begin(), it->second.extra.end());
    for (const auto& id : holders)
      if (auto m = found.find(id); m != found.end()) paths.push_back(BRIMLO_TRY(data_path(m->second, key)));
  }
  if (paths.empty()) {
    auto whole = BRIMLO_TRY(get_bounded(key, storage::size_bound(key)));
    if (!whole) return whole;
    return std::optional<Bytes>(storage::cut_range(*whole, offset, len));
  }
  for (const auto& path : paths) {
    env::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      if (absent(errno)) continue;
      return Error::os(errno).context(fmt::format("read {}", path.string()));
    }
    Bytes out;
    if (offset >= (uint64_t{1} << 63)) return std::optional<Bytes>(std::move(out));
    if (auto r = storage::read_at(fd.get(), offset, std::min(len, storage::kMaxRange), out); !r.ok())
      return std::move(r).error().context(fmt::format("read {}", path.string()));
    return std::optional<Bytes>(std::move(out));
  }
  return std::optional<Bytes>();
}

Result<bool> PoolStorage::exists(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  return st_.index.objects.contains(std::string(key));
}

Result<std::vector<std::string>> PoolStorage::list_after(std::string_view prefix, std::string_view after) {
  BRIMLO_TRY(storage::validate_prefix(prefix));
  std::lock_guard lock(mu_);
  const auto& objects = st_.index.objects;
  auto it = objects.upper_bound(std::string(after));
  if (auto p = objects.lower_bound(std::string(prefix)); p != objects.end() && (it == objects.end() || p->first > it->first))
    it = p;
  std::vector<std::string> out;
  for (; it != objects.end() && std::string_view(it->first).starts_with(prefix); ++it) out.push_back(it->first);
  return out;
}

Status PoolStorage::remove(std::string_view key) {
  BRIMLO_TRY(storage::validate_key(key));
  std::lock_guard lock(mu_);
  auto it = st_.index.objects.find(std::string(key));
  if (it == st_.index.objects.end()) return {};
  ObjectEntry e = it->second;
  auto found = attached(st_);
  std::vector<std::string> holders{e.disk};
  holders.insert(holders.end(), e.extra.begin(), e.extra.end());
  // Files first: a removal that fails leaves the index as it was.
  for (const auto& id : holders) {
    auto m = found.find(id);
    if (m == found.end()) continue;
    auto path = BRIMLO_TRY(data_path(m->second, key));
    if (::unlink(path.c_str()) != 0 && !absent(errno)) return Error::os(errno);
  }
  for (const auto& id : holders) {
    if (found.contains(id)) {
      if (auto d = st_.index.disks.find(id); d != st_.index.disks.end())
        d->second.used_bytes -= std::min(d->second.used_bytes, e.size);
      st_.dirty_disks.insert(id);
    } else {
      st_.index.pending_deletes[id][std::string(key)] = e.size;
    }
  }
  st_.index.objects.erase(it);
  return save_index(st_);
}

Result<std::filesystem::path> PoolStorage::sync_locked(State& st, const std::string& disk_id, bool seen) {
  auto found = attached(st);
  auto it = found.find(disk_id);
  if (it == found.end()) return Error("disk is not attached");
  const std::filesystem::path mount = it->second;
  BRIMLO_TRY(write_disk_index(st, disk_id, mount));
  st.dirty_disks.erase(disk_id);
  pool::full_sync_dir(mount / "brimlo");
  pool::full_sync_dir(mount);
  if (seen)
    if (auto d = st.index.disks.find(disk_id); d != st.index.disks.end()) d->second.last_seen_utc = util::now_utc();
  measure_now(st.index.disks, disk_id, mount);
  BRIMLO_TRY(save_index(st));
  return mount;
}

Result<std::filesystem::path> PoolStorage::sync_disk(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  return sync_locked(st_, std::string(disk_id), false);
}

Result<std::filesystem::path> PoolStorage::eject(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  return sync_locked(st_, std::string(disk_id), true);
}

}  // namespace brimlo
