#include "core/engine/verify/lanes.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/engine/engine.h"
#include "core/engine/verify/verify.h"
#include "core/pool_disk.h"

namespace brimlo {

namespace engine::verify {

media::Media pool_media(const std::vector<media::Media>& attached) {
  if (attached.empty()) return media::Media::Unknown;
  for (media::Media m : attached)
    if (m == media::Media::Rotational || m == media::Media::Unknown) return m;
  if (std::ranges::all_of(attached, [](media::Media m) { return m == media::Media::Network; }))
    return media::Media::Network;
  return media::Media::SolidState;
}

parverify::LanePlan lane_for(media::Media m, const std::optional<Parallelism>& setting, uint32_t processors) {
  uint32_t readers = 1;
  if (setting && setting->kind() == Parallelism::Kind::Sequential) {
    readers = 1;
  } else if (setting && setting->kind() == Parallelism::Kind::Readers) {
    readers = std::clamp<uint32_t>(setting->count(), 1, 32);
  } else {
    switch (m) {
      case media::Media::SolidState:
        readers = processors == 0 ? 1 : std::clamp<uint32_t>(processors / 2, 1, 4);
        break;
      case media::Media::Network:
        readers = 8;
        break;
      default:
        readers = 1;
    }
  }
  return parverify::LanePlan{readers, m};
}

}  // namespace engine::verify

std::optional<Parallelism> engine::verify::verify_setting(const std::map<std::string, Parallelism>& table,
                                                                std::string_view storage) {
  if (auto it = table.find(std::string(storage)); it != table.end()) return it->second;
  if (auto it = table.find("*"); it != table.end()) return it->second;
  return std::nullopt;
}

parverify::LanePlan engine::verify::storage_lane(const Engine& e, const StorageSpec& spec) {
  media::Media m = media::Media::Network;
  if (const auto* dir = std::get_if<StorageSpec::LocalDir>(&spec.v)) {
    m = media::storage_media(dir->path);
  } else if (const auto* pool = std::get_if<StorageSpec::Pool>(&spec.v)) {
    std::vector<media::Media> attached;
    for (const PoolDisk& disk : pool->disks) {
      if (!disk.last_mount) continue;
      const std::filesystem::path mount(*disk.last_mount);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(mount / ".brimlo-disk.json", ec)) continue;
      attached.push_back(media::storage_media(mount));
    }
    m = engine::verify::pool_media(attached);
  }
  return engine::verify::lane_for(m, verify_setting(e.config().verify_parallelism, spec.name()),
                                  std::thread::hardware_concurrency());
}

}  // namespace brimlo
