// A pool of removable disks made of temporary directories: disks live under
// one volumes directory (standing in for the machine's mount roots) and are
// "unplugged" by moving them away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/pool.h"
#include "tests/support/tempdir.h"

namespace brimlo::testing {

class PoolWorld {
 public:
  // A pool named "pool" with the given copies and no reserve.
  explicit PoolWorld(uint32_t copies = 1);

  StorageSpec spec{StorageSpec::Pool{}};  // edit before `open` to change the pool's settings
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path mount(std::string_view disk) const { return dir_.path() / "volumes" / std::string(disk); }

  PoolIdentity identity() const;
  // Opens the pool afresh, as the engine does for every operation.
  std::unique_ptr<PoolStorage> open() const;
  // Creates the disk's directory and takes it into the pool with `add_disk_at`.
  PoolDisk add(PoolStorage& pool, std::string_view disk, std::string_view place = {}) const;
  void unplug(std::string_view disk) const;
  void plug(std::string_view disk) const;

 private:
  TempDir dir_;
  pool::ScopedVolumeRoots roots_;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
// "packs/<2 hex>/<64 hex>" named by the BLAKE3 hash of the bytes.
std::string pack_key(const Bytes& bytes);

}  // namespace brimlo::testing
