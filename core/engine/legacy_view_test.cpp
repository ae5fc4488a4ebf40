#include "core/engine/legacy_view.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/ledger/store.h"
#include "tests/support/tempdir.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(LegacyLedgerView, PendingEventsCacheFileAndContext) {
  testing::TempDir home;
  fs::create_directories(home.path() / "ledger");
  auto store = ledger::LedgerStore::open(home.path() / "state" / "f2-ledger").value();
  const crypto::SecretKey master(std::array<uint8_t, 32>{4});
  DeviceCache cache;
  DeviceFacts facts;
  facts.local.device_id = Id::from_text_unchecked("0000000000000000000000000000000a");
  facts.cache = &cache;
  std::vector<ledger::Event> pending{ledger::DeviceEnrolled{"Mine"}};
  const std::string vault = "aa000000000000000000000000000000";
  auto inputs = [&] {
    return LegacyViewInputs{home.path(), master, vault, [](std::string_view) { return std::optional<crypto::SecretKey>(); },
                            facts, {0}, 7, pending};
  };
  LegacyView legacy;
  auto view = legacy.view(store, inputs());
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->devices.at(facts.local.device_id), "Mine");

  // The first build writes the cache; it opens only for this vault and device.
  const fs::path file = home.path() / "ledger" / "view.enc";
  const std::vector<uint8_t> sealed = read_file(file);
  ASSERT_FALSE(sealed.empty());
  auto [key, aad] = view_cache_key(master, vault, facts.local.device_id.str());
  EXPECT_TRUE(ledger::open_view_cache(sealed, key, aad).ok());
  auto [other_key, other_aad] = view_cache_key(master, vault, "0000000000000000000000000000000b");
  EXPECT_FALSE(ledger::open_view_cache(sealed, other_key, other_aad).ok());

  // Without pending events the next view no longer shows them, and nothing new is written.
  pending.clear();
  fs::remove(file);
  EXPECT_TRUE(legacy.view(store, inputs())->devices.empty());
  EXPECT_FALSE(fs::exists(file));
  // A revocation changes the context: the cache starts over and is written again.
  cache.revoked["0000000000000000000000000000000c"] = Revoked{"x", 0, 3, false};
  ASSERT_TRUE(legacy.view(store, inputs()).ok());
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace brimlo::engine
