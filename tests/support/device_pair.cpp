#include "tests/support/device_pair.h"

#include <gtest/gtest.h>

#include "core/ledger/shared.h"

namespace brimlo::testing {

namespace fs = std::filesystem;

void add_storages(Engine& e, const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    fs::create_directories(dir / name);
    e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = name, .path = dir / name}});
  }
  EXPECT_TRUE(e.config().save(e.home()).ok());
}

Engine second_device(const Engine& a, const fs::path& home) {
  crypto::SigningKey signing = crypto::SigningKey::generate();
  vault::LocalVault v;
  v.vault_id = a.local_vault().vault_id;
  v.device_id = Id::from_text_unchecked(ledger::device_id_for(signing.verifying_key()));
  v.device_name = "Phone";
  fs::create_directories(home);
  auto e = Engine::write_new(home, v, vault::Keys{crypto::SecretKey::generate(), std::move(signing)},
                             EngineHome::kPassphrase,
                             engine::membership::VaultEpochs::genesis(a.vault_epochs().keys.at(0)));
  EXPECT_TRUE(e.ok()) << e.error().full();
  return std::move(e).value();
}

DevicePair::DevicePair() {
  add_storages(a, home_a.dir(), {"s1", "s2"});
  add_storages(b, home_a.dir(), {"s1", "s2"});
}

void DevicePair::down(const Engine& e, const char* name) {
  EXPECT_TRUE(e.health().failed(name, Error("no route to the storage", ErrorKind::StorageDown)));
}

}  // namespace brimlo::testing
