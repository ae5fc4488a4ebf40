#include "tests/support/upkeep_world.h"

#include <gtest/gtest.h>

#include "core/ledger3/checkpoint.h"

namespace brimlo::testing {

UpkeepWorld::UpkeepWorld() {
  host.storages = {one, two, three};
  auto opened = engine::LedgerOps::open(host);
  EXPECT_TRUE(opened.ok()) << opened.error().full();
  ops = std::move(opened).value();
  EXPECT_TRUE(ops->core().store.save_heads().ok());
  EXPECT_TRUE(ops->reopen_core().ok());
  ops->load_journals_and_alarm();
  ops->core().members.devices.devices[host.id()] = {membership3::DeviceRecord{}, 0};
}

void UpkeepWorld::commit(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    ops->core().pending.push_back(ledger3::Event{ledger3::StorageRetired{"s" + std::to_string(i)}});
    auto seq = ops->commit3();
    ASSERT_TRUE(seq.ok()) << seq.error().full();
  }
}

std::string UpkeepWorld::batch_key(uint64_t seq) const { return ledger3::checkpoint::batch_key(host.id(), seq); }

std::string UpkeepWorld::checkpoint_key(uint64_t seq, uint16_t part) const {
  return ledger3::checkpoint::checkpoint_key(host.id(), seq, part);
}

bool UpkeepWorld::holds(Storage& s, const std::string& key) const { return s.exists(key).value(); }

void UpkeepWorld::put(MemoryStorage& s, const std::string& key, std::span<const uint8_t> bytes) {
  ASSERT_TRUE(s.remove(key).ok());
  ASSERT_TRUE(s.put_if_absent(key, bytes).ok());
}

}  // namespace brimlo::testing
