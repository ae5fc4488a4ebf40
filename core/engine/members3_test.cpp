#include "core/engine/members3.h"

#include <gtest/gtest.h>

#include "core/record/kinds.h"
#include "core/storage_local.h"
#include "tests/support/record_fakes.h"
#include "tests/support/session_world.h"
#include "tests/support/tempdir.h"
#include "tests/support/vault_builder.h"

namespace brimlo::engine {
namespace {

using testing::id16;

membership3::FolderEpochRecord removal(const Id16& folder, uint32_t epoch, std::vector<membership3::Removed> removed) {
  membership3::FolderEpochRecord r;
  r.folder = folder;
  r.epoch = epoch;
  r.removed = std::move(removed);
  return r;
}

TEST(Members3Snapshot, CutOffsOfRemovedDevices) {
  const auto key = [](uint8_t seed) { return testing::test_signing_key(seed)->verifying_key(); };
  const Id16 f1 = id16(0x11), f2 = id16(0x12);
  const Id16 member = membership3::device_id(key(2));   // a member device in both folders
  const Id16 single = membership3::device_id(key(3));   // a member device of f1 only
  const Id16 gone = membership3::device_id(key(4));     // in no folder any more
  const Id16 vault_dev = id16(0x05);
  Members3 t;
  t.devices.devices[vault_dev] = {membership3::DeviceRecord{}, 0};
  for (auto [seed, folder] : {std::pair{2, f1}, {2, f2}, {3, f1}}) {
    membership3::MemberDevice md;
    md.signing_key = key(seed).to_bytes();
    md.device = membership3::device_id(key(seed));
    md.folder = folder;
    ASSERT_TRUE(t.members.insert(md));
  }
  t.folders.epochs[f1].records.emplace(1, removal(f1, 1, {{member, 10}, {single, 11}, {gone, 12}, {vault_dev, 13}}));
  t.folders.epochs[f2].records.emplace(1, removal(f2, 1, {{gone, 20}}));
  t.folders.epochs[f2].records.emplace(2, removal(f2, 2, {{gone, 21}}));
  membership3::RevocationRecord rev;
  rev.device = single;
  rev.cutoff_seq = 30;
  t.revocations.emplace(single, rev);
  t.settle_cutoffs();
  const Members3& m = t;
  EXPECT_EQ(m.cutoffs, (std::map<Id16, uint64_t>{{single, 30}, {gone, 21}}));
  EXPECT_FALSE(m.share_folder);
  // A folder with no epochs is asked about epoch 0.
  EXPECT_EQ(m.role(vault_dev, id16(0x77)), std::nullopt);
  EXPECT_EQ(bin("zz").error().full(), "id zz is not 16 bytes of hex");
}

TEST(Members3Snapshot, TakesTheTablesOfASession) {
  testing::SessionWorld w(3, 2, 2);
  w.put_devices(2);
  w.v.put_epochs({&w.storage(0)}, 0);
  w.put_epoch(1, w.v.epoch_record(2, 1), &w.storage(1));
  Members3 m = Members3::of(testing::opened(w.open(2, testing::SessionWorld::keys(0, 2))));
  EXPECT_EQ(m.devices.devices.size(), 3u);
  EXPECT_EQ(m.epoch_writers, (std::map<uint32_t, std::set<Id16>>{{2, {w.id(0), w.id(1)}}}));
  EXPECT_TRUE(m.revoked.empty());
  EXPECT_TRUE(m.cutoffs.empty());
}

}  // namespace
}  // namespace brimlo::engine
