#include "core/engine/members3.h"
#include "core/membership3/keys.h"
#include "core/membership3/trust.h"
#include "core/record/kinds.h"
#include "core/storage_local.h"

namespace brimlo::engine {

Result<Members3> load_members3_local(const std::filesystem::path& home, std::string_view vault_hex,
                                     std::string_view device_hex, const membership3::VaultKeys& vault_keys) {
  const std::filesystem::path dir = home / "state" / "records3";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return Members3{};
  const Id16 vault = BRIMLO_TRY(bin(vault_hex));
  const Id16 own = BRIMLO_TRY(bin(device_hex));
  auto mirror = BRIMLO_TRY(LocalDirStorage::make("records3", dir));
  Storage* const sources[] = {mirror.get()};
  Members3 t;
  membership3::KeyRing ring(vault_keys, own);
  t.devices = BRIMLO_TRY(membership3::DeviceRegistry::read(sources, vault, ring, t.refused));
  ring.devices = &t.devices;
  const membership3::Trust trust(t.devices, t.revoked);
  t.folders = BRIMLO_TRY(membership3::FolderRegistry::read_with(sources, vault, ring, trust, t.refused, t.revoked));
  t.settle_cutoffs();
  return t;
}

}  // namespace brimlo::engine
