#include "core/membership3/session.h"

#include <gtest/gtest.h>

#include "tests/support/memory_storage.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;
using testing::VaultBuilder;

TEST(MembershipRefresh, ReadsDevicesEpochsAndTheHighestStamp) {
  SessionWorld w(3, 2);
  w.put_devices(2);
  w.v.put_epochs(w.storages());
  // A number beyond 32 bits names no vault epoch.
  const StreamRef stream{Kind::Epoch, {}, w.id(1), {}, {}};
  ASSERT_TRUE(w.v.writer(1, w.storages())
                  .write(w.v.ring(1), stream, uint64_t{1} << 32, record::KeyId::epoch(2), w.v.epoch_record(2, 1))
                  .ok());
  auto m = opened(w.open(2, SessionWorld::keys(0, 2)));
  EXPECT_EQ(m.device_id, w.id(2));
  EXPECT_EQ(m.devices.devices.size(), 3u);
  EXPECT_EQ(m.vault_epochs_seen, (std::set<uint32_t>{1, 2}));
  EXPECT_TRUE(m.vault_forks.empty());
  EXPECT_TRUE(m.vault_kept.empty());
  EXPECT_EQ(m.clock_high, 1u);  // the device records' stamps
  EXPECT_TRUE(m.removed.empty());
  EXPECT_FALSE(m.own_revocation);
  EXPECT_TRUE(m.folder_epochs(w.id(0)).records.empty());
  EXPECT_FALSE(m.directory(w.id(0)));
}

TEST(MembershipRefresh, ForkedEpochsKeepTheGivenChoiceOrTheGreatestStarter) {
  SessionWorld w(3, 2, 2);
  w.put_devices(2);
  w.v.put_epochs({&w.storage(0)}, 0);
  w.put_epoch(1, w.v.epoch_record(2, 1), &w.storage(1));
  const Id16 low = std::min(w.id(0), w.id(1));
  const Id16 high = std::max(w.id(0), w.id(1));

  auto chosen_by_default = opened(w.open(2, SessionWorld::keys(0, 2)));
  EXPECT_EQ(chosen_by_default.vault_forks, (std::map<uint32_t, std::set<Id16>>{{2, {low, high}}}));
  EXPECT_EQ(chosen_by_default.vault_kept, (std::map<uint32_t, Id16>{{2, high}}));
  EXPECT_TRUE(chosen_by_default.unresolved_vault_forks().empty());

  auto given = opened(w.open(2, SessionWorld::keys(0, 2), {{2, low}}));
  EXPECT_EQ(given.vault_kept, (std::map<uint32_t, Id16>{{2, low}}));
  given.vault_kept.clear();
  EXPECT_EQ(given.unresolved_vault_forks(), std::vector<uint32_t>{2});

  // In an organisation only administrators' epoch records count.
  auto org = opened(w.open(2, SessionWorld::keys(0, 2), {}, std::set<Id16>{w.id(0)}));
  EXPECT_TRUE(org.vault_forks.empty());
  EXPECT_EQ(org.vault_epochs_seen, (std::set<uint32_t>{1, 2}));
  auto nobody = opened(w.open(2, SessionWorld::keys(0, 2), {}, std::set<Id16>{w.id(2)}));
  EXPECT_TRUE(nobody.vault_epochs_seen.empty());
}

TEST(MembershipRefresh, AStorageErrorEndsTheRefreshWhileRefusedRecordsAreOnlyCounted) {
  SessionWorld w(2, 1);
  w.put_devices(0);
  // A device record sealed under a key this device does not hold is refused, not fatal.
  const StreamRef stream{Kind::Device, {}, w.id(1), {}, {}};
  auto later = w.v.devices[1].record(2);
  ASSERT_TRUE(w.v.writer(1, w.storages()).write(w.v.ring(1), stream, std::nullopt, record::KeyId::registry(1), later).ok());
  auto m = opened(w.open(0, SessionWorld::keys(0, 0)));
  EXPECT_EQ(m.devices.devices.size(), 2u);
  EXPECT_EQ(m.refused.names.size(), 1u);

  auto faulty = std::make_shared<testing::FaultStorage>(std::shared_ptr<Storage>(&w.storage(), [](Storage*) {}));
  faulty->fail_nth(testing::StorageOp::List, 3, Error("the disk went away"));
  auto failed = Membership::open_with_admins(VaultBuilder::kVault, {faulty.get()}, w.v.devices[0].signing,
                                             w.v.devices[0].decaps, SessionWorld::keys(0, 0), {}, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full(), "the disk went away");
}

TEST(MembershipEnrol, WritesThisDevicesRecordOrSaysThereIsNowhereToWriteIt) {
  SessionWorld w(2, 1);
  w.put_devices(1, 0);
  w.v.put_epochs(w.storages());
  auto m = opened(w.open(1, SessionWorld::keys(0, 1)));
  ASSERT_FALSE(m.devices.devices.contains(m.device_id));
  const uint64_t before = m.clock_high;
  DeviceDetails details;
  details.os = "macOS";
  ASSERT_TRUE(m.enrol_with("laptop", details).ok());
  ASSERT_TRUE(m.devices.devices.contains(m.device_id));
  const auto& [record, epoch] = m.devices.devices.at(m.device_id);
  EXPECT_EQ(record.name, "laptop");
  EXPECT_EQ(record.stamp, (Stamp{before + 1, m.device_id}));
  EXPECT_EQ(record.details, details);
  EXPECT_EQ(epoch, 1u);  // sealed under the newest vault epoch held
  EXPECT_EQ(m.clock_high, before + 1);

  m.write_targets = std::vector<Storage*>{};
  auto nowhere = m.enrol_with("laptop", std::nullopt);
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().full(), "no storage to write the device record to");
  EXPECT_EQ(m.clock_high, before + 2);
}

}  // namespace
}  // namespace brimlo::membership3
