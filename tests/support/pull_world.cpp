#include "tests/support/pull_world.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/storage.h"
#include "core/storage_local.h"
#include "tests/support/manifest_world.h"

namespace brimlo::testing {

Result<std::string> FakePull::storage_identity(Storage& s) {
  const std::string name = s.name();
  const auto h = crypto::blake3(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  return hex::encode(std::span(h.data(), 16));
}

Device::Device(uint8_t seed, std::vector<std::shared_ptr<Storage>> storages) : host(seed) {
  host.storages = std::move(storages);
  ops = LedgerOps::open(host).value();
  EXPECT_TRUE(ops->core().store.save_heads().ok());
  EXPECT_TRUE(ops->reopen_core().ok());
  ops->load_journals_and_alarm();
}

void Device::knows(const Device& other, const std::string& name) {
  membership3::DeviceRecord rec;
  rec.device = other.host.id();
  rec.name = name;
  rec.signing_key = other.host.signer->verifying_key().to_bytes();
  ops->core().members.devices.devices[other.host.id()] = {rec, 0};
}

void Device::commit(std::initializer_list<uint8_t> packs) {
  for (uint8_t p : packs) ops->core().pending.push_back({ledger3::PackStored{"one", h32(p), 1, {}, 0}});
  auto seq = ops->commit3();
  ASSERT_TRUE(seq.ok()) << seq.error().full();
}

std::shared_ptr<Storage> Vault::local_dir(const std::string& name) const {
  return std::shared_ptr<Storage>(LocalDirStorage::make(name, shared.path() / name).value());
}

Vault::Vault() {
  for (Device* d : {&a, &b}) {
    d->knows(a, "laptop");
    d->knows(b, "desk");
  }
}

}  // namespace brimlo::testing
