// The engine's ledger pull over local-dir storages: identities recorded on the
// storages and in the health file, and one pull per round.
#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/storage_identity.h"
#include "core/record/kinds.h"
#include "core/storage_local.h"
#include "tests/support/device_pair.h"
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

// A storage whose drain has finished is no longer expected to be read.
TEST(EnginePull, LeavesDrainedStoragesOutOfWhatShouldBeRead) {
  EngineHome h;
  Engine e = h.open();
  for (const char* name : {"nas", "old"}) {
    fs::create_directories(h.dir() / name);
    e.config().storages.push_back(StorageSpec{StorageSpec::LocalDir{.name = name, .path = h.dir() / name}});
  }
  SettingsEntry drained;
  drained.settings.drain = DrainSetting{.phase = DrainPhase::Drained};
  e.config().storage_settings["old"] = drained;
  ASSERT_TRUE(e.pull_ledger3().ok());
  EXPECT_EQ(e.ledger3().core().pull_note, "");
  EXPECT_FALSE(e.member_storages_left_out(1));
  EXPECT_TRUE(e.member_storages_left_out(0));
}

// The pull reads the membership from the storages first, so the ledgers of
// devices that enrolled there meanwhile are read in the same pull.
TEST(EnginePull, ReadsTheLedgersOfDevicesTheStoragesList) {
  testing::DevicePair w;
  ASSERT_TRUE(w.a.refresh_members().ok());
  ASSERT_TRUE(w.a.push_own_batches3().ok());
  const record::Id16 a = *record::parse_id16(w.a.local_vault().device_id.str());
  auto forked = w.b.pull_ledger3();
  ASSERT_TRUE(forked.ok()) << forked.error().full();
  EXPECT_EQ(w.b.ledger3().core().store.head(a).seq, 1u);
  EXPECT_TRUE(w.b.device_cache().devices.contains(w.a.local_vault().device_id));

  // No storage answering leaves the membership unread, and the pull still ends.
  w.down(w.b, "s1");
  w.down(w.b, "s2");
  ASSERT_TRUE(w.b.pull_ledger3().ok());
  EXPECT_EQ(w.b.ledger3().core().pull_note, "membership, s1, s2");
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
