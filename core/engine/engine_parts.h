// The inner parts of the Engine record, for the engine's own files only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/engine/engine.h"
#include "core/ledger/assembly.h"
#include "core/storage.h"

namespace brimlo {

// Open storages by name, with the spec each was opened from.
struct Engine::StorageCache {
  std::mutex mu;
  std::map<std::string, std::pair<StorageSpec, std::shared_ptr<Storage>>, std::less<>> entries;
};

// The cached format-2 ledger view; empty until it is next built.
struct Engine::ViewSlot {
  std::mutex mu;
  std::optional<ledger::ViewCache> cache;
};

// What opening (or writing a new directory) read, before the record is assembled.
struct Engine::Loaded {
  std::filesystem::path home;
  vault::LocalVault vault;
  vault::Keys keys;
  vault::Config config;
  vault::Keyring keyring;
  ledger::LedgerStore f2_ledger;
  engine::DeviceCache devices;
  engine::membership::VaultEpochs epochs;
  std::optional<engine::membership::Removal> removal;
  uint64_t generation = 0;
  engine::ClockState clock;
};

}  // namespace brimlo
