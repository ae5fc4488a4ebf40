// Placing objects on disks: the reserve, the choice of a disk, the verified
// write, further copies in other places, and reads from a named disk.
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/env/files.h"
#include "core/hex.h"
#include "core/pool.h"
#include "core/util.h"

namespace brimlo {
namespace {

// The key's name in lower case when it is 64 hex digits, else the hash of the bytes.
std::string expected_hash(std::string_view key, std::span<const uint8_t> bytes) {
  std::string_view name = pool::key_name(key);
  if (pool::is_hex64(name)) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  return hex::encode(crypto::blake3(bytes));
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

Result<std::pair<std::string, std::filesystem::path>> PoolStorage::choose_disk_outside(
    State& st, uint64_t size, const std::set<std::string>* avoid) {
  auto found = attached(st);
  if (found.empty()) return PoolError::no_disk_attached(name_).error();
  bool eligible = false;
  std::optional<std::pair<std::string, std::filesystem::path>> choice;
  uint64_t choice_free = 0;
  bool sticky = false;
  for (const auto& [id, mount] : found) {
    auto it = st.index.disks.find(id);
    if (it == st.index.disks.end() || it->second.retired) continue;
    if (avoid && avoid->contains(place_of(st, id))) continue;
    eligible = true;
    if (sticky) continue;
    auto space = pool::disk_space(mount);
    if (!space || space->first < saturating_add(size, reserve(space->second))) continue;
    if (st.last_put_disk == id) {
      choice.emplace(id, mount);
      sticky = true;
    } else if (!choice || space->first > choice_free) {
      choice.emplace(id, mount);
      choice_free = space->first;
    }
  }
  if (choice) return *choice;
  if (eligible) return PoolError::no_room(name_, size).error();
  return PoolError::no_disk_attached(name_).error();
}

Status PoolStorage::write_object(State& st, const std::string& disk_id, const std::filesystem::path& mount,
                                 std::string_view key, std::span<const uint8_t> bytes) {
  auto path = BRIMLO_TRY(data_path(mount, key));
  auto disk = st.index.disks.find(disk_id);
  std::string label = disk == st.index.disks.end() ? std::string() : disk->second.label;
  std::string expected = expected_hash(key, bytes);
  bool verified = false;
  for (int attempt = 0; attempt < 2 && !verified; ++attempt) {
    BRIMLO_TRY(util::write_atomic(path, bytes));
    auto back = pool::read_back_hash(path);
    if (back.ok() && hex::encode(*back) == expected) verified = true;
    else (void)::unlink(path.c_str());
  }
  int64_t now = util::now_utc();
  if (!verified) {
    if (disk != st.index.disks.end()) disk->second.write_failed_utc = now;
    (void)save_index(st);
    return PoolError::write_not_verified(label, std::string(key)).error();
  }
  auto [entry, added] = st.index.objects.try_emplace(std::string(key));
  if (added) {
    entry->second.disk = disk_id;
    entry->second.size = bytes.size();
  } else {
    entry->second.add_holder(disk_id);
  }
  entry->second.checked[disk_id] = now;
  if (disk != st.index.disks.end()) {
    disk->second.used_bytes += bytes.size();
    disk->second.write_failed_utc = 0;
  }
  st.dirty_disks.insert(disk_id);
  return save_soon(st, key);
}

// The space check and verified write of a copy on one attached disk.
Result<bool> PoolStorage::write_named(State& st, const std::string& disk_id, const std::filesystem::path& mount,
                                      std::string_view key, std::span<const uint8_t> bytes) {
  auto space = pool::disk_space(mount);
  if (!space) return Error::fmt("cannot read the free space of {}", mount.string());
  if (space->first < saturating_add(bytes.size(), reserve(space->second)))
    return PoolError::no_room(name_, bytes.size()).error();
  BRIMLO_TRY(write_object(st, disk_id, mount, key, bytes));
  return true;
}

bool PoolStorage::has_room(std::string_view disk_id, uint64_t size) {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  auto it = found.find(std::string(disk_id));
  if (it == found.end()) return false;
  auto space = pool::disk_space(it->second);
  return space && space->first >= saturating_add(size, reserve(space->second));
}

std::optional<uint64_t> PoolStorage::room(std::string_view disk_id) {
  std::lock_guard lock(mu_);
  auto found = attached(st_);
  auto it = found.find(std::string(disk_id));
  if (it == found.end()) return std::nullopt;
  auto space = pool::disk_space(it->second);
  if (!space) return std::nullopt;
  uint64_t r = reserve(space->second);
  return space->first < r ? 0 : space->first - r;
}

std::pair<uint32_t, media::Media> PoolStorage::disk_lane(const std::filesystem::path& mount) const {
  Parallelism setting;
  {
    std::lock_guard lock(mu_);
    setting = verify_setting_;
  }
  return lanes_for(setting, mount);
}

std::pair<uint32_t, media::Media> PoolStorage::lanes_for(Parallelism setting, const std::filesystem::path& mount) {
  media::Media kind = media::storage_media(mount);
  uint32_t lanes = 1;
  switch (setting.kind()) {
    case Parallelism::Kind::Sequential:
      break;
    case Parallelism::Kind::Readers:
      lanes = std::clamp<uint32_t>(setting.count(), 1, 32);
      break;
    case Parallelism::Kind::Auto:
      if (kind == media::Media::Network) lanes = 8;
      else if (kind == media::Media::SolidState) lanes = std::clamp<uint32_t>(std::thread::hardware_concurrency() / 2, 1, 4);
      break;
  }
  return {lanes, kind};
}

std::set<std::string> PoolStorage::places_of(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = st_.index.objects.find(std::string(key));
  if (it == st_.index.objects.end()) return {};
  return places_holding(st_, it->second);
}

std::pair<uint64_t, uint64_t> PoolStorage::group_shortfall() {
  if (copies_ < 2) return {0, 0};
  std::lock_guard lock(mu_);
  uint64_t n = 0, bytes = 0;
  for (const auto& [key, e] : st_.index.objects) {
    if (places_holding(st_, e).size() >= copies_) continue;
    ++n;
    bytes += e.size;
  }
  return {n, bytes};
}

bool PoolStorage::wants_copy(std::string_view disk_id, std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = st_.index.objects.find(std::string(key));
  if (it == st_.index.objects.end()) return true;
  if (it->second.holds(disk_id)) return false;
  auto places = places_holding(st_, it->second);
  if (places.size() >= copies_) return false;
  return !places.contains(place_of(st_, std::string(disk_id)));
}

Result<bool> PoolStorage::put_on_disk(std::string_view disk_id, std::string_view key, std::span<const uint8_t> bytes) {
  std::lock_guard lock(mu_);
  if (st_.index.objects.contains(std::string(key))) return false;
  std::string id(disk_id);
  auto found = attached(st_);
  auto it = found.find(id);
  if (it == found.end()) {
    auto disk = st_.index.disks.find(id);
    return PoolError::needs_disk(disk == st_.index.disks.end() ? std::string() : disk->second.label, id, place_)
        .error();
  }
  return write_named(st_, id, it->second, key, bytes);
}

Result<bool> PoolStorage::add_copy_on_disk(std::string_view disk_id, std::string_view key,
                                           std::span<const uint8_t> bytes) {
  bool known = false;
  {
    std::lock_guard lock(mu_);
    auto it = st_.index.objects.find(std::string(key));
    if (it != st_.index.objects.end()) {
      if (it->second.holds(disk_id)) return false;
      known = true;
    }
  }
  // Not held yet: a first copy on that disk.
  if (!known) return put_on_disk(disk_id, key, bytes);
  std::lock_guard lock(mu_);
  std::string id(disk_id);
  auto found = attached(st_);
  auto m = found.find(id);
  if (m == found.end()) return Error("disk is not attached");
  return write_named(st_, id, m->second, key, bytes);
}

Result<std::optional<Bytes>> PoolStorage::read_on_disk(std::string_view disk_id, std::string_view key) {
  std::filesystem::path mount;
  {
    std::lock_guard lock(mu_);
    auto found = attached(st_);
    auto it = found.find(std::string(disk_id));
    if (it == found.end()) return Error("disk is not attached");
    mount = it->second;
  }
  auto path = BRIMLO_TRY(data_path(mount, key));
  auto text = env::read_file(path);
  if (!text.ok()) {
    int err = text.error().os_error();
    if (err == ENOENT || err == ENOTDIR) return std::optional<Bytes>();
    return std::move(text).error().context(fmt::format("read {}", path.string()));
  }
  return std::optional<Bytes>(Bytes(text->begin(), text->end()));
}

}  // namespace brimlo
