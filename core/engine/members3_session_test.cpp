// Two device directories of one vault sharing local-directory storages.
#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/engine.h"
#include "core/engine/members3.h"
#include "core/hex.h"
#include "core/membership3/session.h"
#include "core/membership3/store_writer.h"
#include "core/storage_local.h"
#include "tests/support/device_pair.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

bool lists(const Engine& e, const Id& device) { return e.device_cache().devices.contains(device); }

using World = testing::DevicePair;

TEST(SessionRun, DevicesEnrolAndAdoptEachOther) {
  World w;
  ASSERT_TRUE(w.a.refresh_members().ok());
  ASSERT_TRUE(w.b.refresh_members().ok());
  EXPECT_TRUE(lists(w.b, w.a.local_vault().device_id));
  EXPECT_TRUE(lists(w.b, w.b.local_vault().device_id));

  ASSERT_TRUE(w.a.refresh_members().ok());
  EXPECT_TRUE(lists(w.a, w.b.local_vault().device_id));
  auto cached = engine::DeviceCache::load(w.a.home());
  ASSERT_TRUE(cached.ok());
  ASSERT_TRUE(cached->devices.contains(w.b.local_vault().device_id));
  EXPECT_EQ(cached->devices.at(w.b.local_vault().device_id).name, "Phone");

  // A second refresh keeps when each device was first seen.
  const int64_t first = w.a.device_cache().devices.at(w.b.local_vault().device_id).enrolled_utc;
  ASSERT_TRUE(w.a.refresh_members().ok());
  EXPECT_EQ(w.a.device_cache().devices.at(w.b.local_vault().device_id).enrolled_utc, first);
}

TEST(SessionRun, RecordsWaitForADownStorageAndLeaveWhenItAnswers) {
  World w;
  w.down(w.b, "s2");
  ASSERT_TRUE(w.b.refresh_members().ok());
  EXPECT_EQ(w.b.records_waiting3().value(), 1u);
  auto s2 = LocalDirStorage::make("s2", w.home_a.dir() / "s2").value();
  EXPECT_TRUE(s2->list("vault/").value().empty());

  // Only the first storage holds the record meanwhile, and the other device reads it there.
  ASSERT_TRUE(w.a.refresh_members().ok());
  EXPECT_TRUE(lists(w.a, w.b.local_vault().device_id));

  w.b.retry_storages_now();
  auto flushed = w.b.flush_records3();
  ASSERT_TRUE(flushed.ok()) << flushed.error().full();
  EXPECT_EQ(flushed->uploaded, 1u);
  EXPECT_EQ(w.b.records_waiting3().value(), 0u);
  EXPECT_FALSE(s2->list("vault/").value().empty());
}

TEST(SessionRun, NoStorageAnsweringFailsUnlessWorkingFromTheMirror) {
  World w;
  ASSERT_TRUE(w.a.refresh_members().ok());
  w.down(w.a, "s1");
  w.down(w.a, "s2");
  auto refused = w.a.refresh_members();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(),
            "no storage could be reached to read the membership: every storage is down or resting in this run");

  auto offline = w.a.run_session([](membership3::Membership&) -> Status { return {}; },
                                 {.offline_from_mirror = true});
  ASSERT_TRUE(offline.ok()) << offline.error().full();
  EXPECT_TRUE(*offline);
}

TEST(SessionRun, NothingIsReadOrCreatedWithoutStorages) {
  EngineHome home;
  Engine e = home.open();
  bool acted = false;
  auto ran = e.with_enrolled([&](membership3::Membership&) -> Result<int> {
    acted = true;
    return 1;
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_FALSE(ran->has_value());
  EXPECT_FALSE(acted);
  EXPECT_FALSE(fs::exists(e.home() / "state" / "records3"));
  EXPECT_EQ(e.records_waiting3().value(), 0u);
  EXPECT_EQ(e.flush_records3().value(), membership3::OutboxFlush{});
  EXPECT_FALSE(fs::exists(e.home() / "state" / "outbox3"));
  EXPECT_TRUE(e.copy_records(*LocalDirStorage::make("t", home.dir() / "t").value()).ok());
  auto recovered = e.recover_folders(crypto::SecretKey::generate());
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().full(), "no storage to read the recovery copies from");
}

TEST(SessionRun, NewFolderReachesTheKeyringAndComesBackWithTheRecoveryKey) {
  World w;
  const crypto::SecretKey recovery = crypto::SecretKey::from_hex(EngineHome::recovery_hex()).value();
  auto created = w.a.with_enrolled([&](membership3::Membership& m) { return m.create_folder("Docs", {}, &recovery); });
  ASSERT_TRUE(created.ok()) << created.error().full();
  ASSERT_TRUE(created->has_value());
  const Id folder = Id::from_text_unchecked(hex::encode(**created));
  ASSERT_TRUE(w.a.keyring().folders.contains(folder));
  EXPECT_EQ(w.a.keyring().folders.at(folder).name, "Docs");
  EXPECT_FALSE(w.a.keyring().folders.at(folder).key_hex.view().empty());

  // The other device was never granted the folder: the recovery key gives it back.
  EXPECT_FALSE(w.b.recovery_key().has_value());
  auto names = w.b.recover_folders(recovery);
  ASSERT_TRUE(names.ok()) << names.error().full();
  EXPECT_EQ(*names, std::vector<std::string>{"Docs"});
  ASSERT_TRUE(w.b.keyring().folders.contains(folder));
  EXPECT_EQ(w.b.keyring().folders.at(folder).key_hex, w.a.keyring().folders.at(folder).key_hex);
  EXPECT_TRUE(w.b.recovery_key().has_value());

  // Copying the mirror onto a new storage carries every record read or written here.
  auto fresh = LocalDirStorage::make("s3", w.home_a.dir() / "s3").value();
  ASSERT_TRUE(w.a.copy_records(*fresh).ok());
  EXPECT_FALSE(fresh->list("vault/").value().empty());
}

}  // namespace
}  // namespace brimlo
