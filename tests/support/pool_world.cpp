#include "tests/support/pool_world.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace brimlo::testing {

PoolWorld::PoolWorld(uint32_t copies) : roots_({{dir_.path() / "volumes", 1}}) {
  std::filesystem::create_directories(dir_.path() / "volumes");
  std::filesystem::create_directories(dir_.path() / "away");
  std::filesystem::create_directories(home());
  StorageSpec::Pool p;
  p.name = "pool";
  p.place = "home";
  p.copies = copies;
  p.reserve_percent = 0;
  p.min_reserve_bytes = 0;
  spec.v = p;
}

PoolIdentity PoolWorld::identity() const {
  std::array<uint8_t, 32> key{};
  key.fill(7);
  return PoolIdentity::derive(crypto::SecretKey(key), "00112233445566778899aabbccddeeff", "pool");
}

std::unique_ptr<PoolStorage> PoolWorld::open() const {
  auto p = PoolStorage::open(spec, home(), identity());
  if (!p.ok()) {
    ADD_FAILURE() << p.error().full();
    return nullptr;
  }
  return std::move(p).value();
}

PoolDisk PoolWorld::add(PoolStorage& pool, std::string_view disk, std::string_view place) const {
  std::filesystem::create_directories(mount(disk));
  auto d = pool.add_disk_at(mount(disk), disk, place);
  if (!d.ok()) {
    ADD_FAILURE() << d.error().full();
    return {};
  }
  return *d;
}

void PoolWorld::unplug(std::string_view disk) const {
  std::filesystem::rename(mount(disk), dir_.path() / "away" / std::string(disk));
}

void PoolWorld::plug(std::string_view disk) const {
  std::filesystem::rename(dir_.path() / "away" / std::string(disk), mount(disk));
}

std::string pack_key(const Bytes& bytes) {
  std::string name = hex::encode(crypto::blake3(bytes));
  return "packs/" + name.substr(0, 2) + "/" + name;
}

}  // namespace brimlo::testing
