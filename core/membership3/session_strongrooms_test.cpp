#include <gtest/gtest.h>

#include "core/membership3/session.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;

StrongroomRecord room() {
  StrongroomRecord r;
  r.wraps = {Wrap{"software", "cred", "00", "ff", "", 0}};
  r.check_hex = "abcd";
  return r;
}

struct World {
  SessionWorld w{3, 0};
  World() { w.put_devices(0); }
  Membership open(size_t d) const { return opened(w.open(d, SessionWorld::keys(0, 0))); }
};

TEST(MembershipStrongrooms, CreatingListsThisDeviceOnceAsOwnerUnderAnIdTheKeyFixes) {
  World x;
  Membership m = x.open(0);
  const crypto::SecretKey key = crypto::SecretKey::generate();
  auto folder = m.create_strongroom("Vault papers", key, room(), {{x.w.id(0), Role::Viewer}, {x.w.id(1), Role::Editor}});
  ASSERT_TRUE(folder.ok()) << folder.error().full();
  EXPECT_EQ(*folder, strongroom_folder_id(x.w.id(0), key));
  EXPECT_NE(*folder, strongroom_folder_id(x.w.id(1), key));

  const FolderState* state = m.folders.get(*folder);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->name, "Vault papers");
  EXPECT_EQ(state->participants().size(), 2u);
  EXPECT_EQ(state->role(x.w.id(0)), Role::Owner);
  EXPECT_EQ(state->role(x.w.id(1)), Role::Editor);
  ASSERT_TRUE(m.strongrooms.contains(*folder));
  EXPECT_EQ(m.strongrooms.at(*folder).wraps, room().wraps);
  EXPECT_EQ(m.strongrooms.at(*folder).stamp.device, x.w.id(0));

  // Another device sees it, and an editor may not write its record.
  Membership editor = x.open(1);
  ASSERT_TRUE(editor.strongrooms.contains(*folder));
  const uint64_t before = editor.clock_high;
  StrongroomRecord again = room();
  again.folder = *folder;
  auto refused = editor.write_strongroom(again);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "this device is not an owner of the folder");
  EXPECT_EQ(editor.clock_high, before);

  // The owner writes it again; the newer record describes the folder.
  again.wraps.push_back(Wrap{"fido2", "second", "01", "ee", "spare", 5});
  ASSERT_TRUE(m.write_strongroom(again).ok());
  EXPECT_EQ(m.strongrooms.at(*folder).wraps.size(), 2u);
}

TEST(MembershipStrongrooms, NowhereToWriteFailsBeforeANumberIsTaken) {
  World x;
  Membership m = x.open(0);
  const crypto::SecretKey key = crypto::SecretKey::generate();
  auto folder = m.create_strongroom("Papers", key, room(), {});
  ASSERT_TRUE(folder.ok()) << folder.error().full();
  m.write_targets = std::vector<Storage*>{};
  StrongroomRecord again = room();
  again.folder = *folder;
  auto refused = m.write_strongroom(again);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "no storage to write the strongroom record to");
}

}  // namespace
}  // namespace brimlo::membership3
