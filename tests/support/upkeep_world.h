// A device around the ledger operations with three memory storages, for the
// upkeep, status and junk tests: commits batches of this device and shapes
// what the storages hold under its ledger name.
#pragma once

#include <memory>
#include <string>

#include "core/engine/ledger3_ops.h"
#include "tests/support/ledger_host.h"
#include "tests/support/memory_storage.h"

namespace brimlo::testing {

struct UpkeepWorld {
  TestLedgerHost host;
  std::shared_ptr<MemoryStorage> one = std::make_shared<MemoryStorage>("one");
  std::shared_ptr<MemoryStorage> two = std::make_shared<MemoryStorage>("two");
  std::shared_ptr<MemoryStorage> three = std::make_shared<MemoryStorage>("three");
  std::unique_ptr<engine::LedgerOps> ops;

  UpkeepWorld();

  // Commits `n` batches of one event each; they are pushed to every storage.
  void commit(uint64_t n);
  std::string batch_key(uint64_t seq) const;
  std::string checkpoint_key(uint64_t seq, uint16_t part) const;
  bool holds(Storage& s, const std::string& key) const;
  // Puts bytes under a key, replacing what was there.
  static void put(MemoryStorage& s, const std::string& key, std::span<const uint8_t> bytes);
  // Bytes that no device signed.
  static std::vector<uint8_t> junk_bytes() { return {1, 2, 3, 4}; }
};

}  // namespace brimlo::testing
