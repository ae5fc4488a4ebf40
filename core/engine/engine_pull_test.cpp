// The engine's ledger pull over local-dir storages: identities recorded on the
// storages and in the health file, and one pull per round.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/storage_identity.h"
#include "core/storage_local.h"
#include "tests/support/engine_home.h"
#include "tests/support/memory_storage.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

TEST(EnginePull, PullsRecordStorageIdentitiesAndRoundsPullOnce) {
  EngineHome h;
  Engine e = h.open();
  fs::create_directories(h.dir() / "nas");
  e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = "nas", .path = h.dir() / "nas"}});
  ASSERT_TRUE(e.commit3().ok());

  auto forked = e.pull_ledger3();
  ASSERT_TRUE(forked.ok()) << forked.error().full();
  EXPECT_TRUE(forked->empty());
  EXPECT_EQ(e.ledger3().core().pull_note, "");
  auto nas = LocalDirStorage::make("nas", h.dir() / "nas").value();
  auto id = engine::storage_identity(*nas);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(e.health().lock().file().ids.at("nas"), *id);
  EXPECT_TRUE(fs::exists(h.home() / "ledger" / "health.json"));
  EXPECT_TRUE(fs::exists(h.home() / "ledger" / "proofs.json"));

  // Within a round the first pull's result stands in for later ones: the
  // storage is not read again (its identity, once removed, is not remade).
  const fs::path id_file = h.dir() / "nas" / "vault" / "storage-id.json";
  auto pulls_anew = [&] {
    fs::remove(id_file);
    EXPECT_TRUE(e.pull_ledger_once().ok());
    return fs::exists(id_file);
  };
  ASSERT_TRUE(e.health().begin_round());
  EXPECT_TRUE(pulls_anew());
  EXPECT_FALSE(pulls_anew());
  e.health().end_round();
  EXPECT_TRUE(pulls_anew());
  EXPECT_TRUE(e.arm_pull_slot());
  EXPECT_FALSE(e.arm_pull_slot());
  EXPECT_TRUE(pulls_anew());
  EXPECT_FALSE(pulls_anew());
  e.clear_pull_slot();
  EXPECT_TRUE(pulls_anew());
}

TEST(StorageIdentity, MadeOnceAndKept) {
  testing::MemoryStorage s("s");
  auto first = engine::storage_identity(s);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(engine::storage_identity(s).value(), *first);
  testing::MemoryStorage damaged("d");
  const std::string junk = "[1]";
  ASSERT_TRUE(damaged.put_if_absent("vault/storage-id.json", std::span(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())).ok());
  EXPECT_EQ(engine::storage_identity(damaged).error().full(), "vault/storage-id.json does not hold a storage identity");
}

}  // namespace
}  // namespace brimlo
