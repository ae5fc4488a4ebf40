#include <gtest/gtest.h>

#include "core/labels.h"
#include "core/membership3/session.h"
#include "core/share.h"
#include "tests/support/session_world.h"

namespace brimlo::membership3 {
namespace {

using testing::opened;
using testing::SessionWorld;

// Device 0 owns a folder in which device 1 is an editor; devices 2 and 3 ask to join.
struct World {
  SessionWorld w{4, 0};
  Membership owner;
  Id16 folder{};

  World() : owner((w.put_devices(0), open(0))) {
    folder = owner.create_folder("Photos", {}).value();
    EXPECT_TRUE(owner.approve(folder, w.id(1), Role::Editor).ok());
  }
  Membership open(size_t d) const { return opened(w.open(d, SessionWorld::keys(0, 0))); }
  void ask(size_t d, Role role) const {
    Membership m = open(d);
    auto asked = m.request_folder(folder, role);
    EXPECT_TRUE(asked.ok()) << asked.error().full();
  }
  // A request record written as device `d` would, with the body given.
  void put_request(size_t d, const RequestRecord& body) const {
    const StreamRef stream{Kind::Request, folder, w.id(d), {}, {}};
    auto written = w.v.writer(d, w.storages()).write(w.v.ring(d), stream, std::nullopt, record::KeyId::registry(0), body);
    EXPECT_TRUE(written.ok());
  }
  std::vector<Id16> listed() {
    auto list = owner.list_requests(folder);
    EXPECT_TRUE(list.ok()) << list.error().full();
    std::vector<Id16> out;
    if (!list.ok()) return out;
    for (const auto& r : *list) out.push_back(r.device);
    return out;
  }
};

TEST(MembershipRequests, TheLastRequestIsListedWithTheDevicesFingerprintWords) {
  World x;
  x.ask(2, Role::Viewer);
  x.ask(2, Role::Editor);
  x.ask(2, Role::Viewer);
  auto list = x.owner.list_requests(x.folder);
  ASSERT_TRUE(list.ok()) << list.error().full();
  ASSERT_EQ(list->size(), 1u);
  const PendingRequest& r = list->front();
  const DeviceRecord own = x.w.v.devices[2].record();
  const std::span<const uint8_t> parts[] = {own.signing_key, own.kem_public};
  EXPECT_EQ(r, (PendingRequest{own.name, share::fingerprint_words(labels::kDeviceFingerprint, parts), x.folder,
                               x.w.id(2), Role::Viewer}));
  EXPECT_EQ(x.owner.read_all_requests().value(), 3u);

  ASSERT_TRUE(x.owner.approve(x.folder, x.w.id(2), Role::Viewer).ok());
  EXPECT_TRUE(x.listed().empty());
  EXPECT_EQ(x.owner.folders.get(x.folder)->role(x.w.id(2)), Role::Viewer);
  EXPECT_TRUE(x.open(2).granted.holds(x.folder, 0));
}

TEST(MembershipRequests, StaleForeignOrMalformedRequestsAreNotListed) {
  World x;
  RequestRecord other_key;
  other_key.device = x.w.id(3);
  other_key.name = "three";
  other_key.kem_public = x.w.v.devices[2].decaps->public_key().to_bytes();
  x.put_request(3, other_key);
  RequestRecord long_name = other_key;
  long_name.kem_public = x.w.v.devices[3].decaps->public_key().to_bytes();
  long_name.name = std::string(129, 'n');
  x.put_request(3, long_name);
  x.ask(1, Role::Viewer);  // already a participant
  EXPECT_TRUE(x.listed().empty());
  EXPECT_EQ(x.owner.refused.names.size(), 1u);
}

TEST(MembershipRequests, ADeniedDeviceStaysHiddenAndOnlyOwnersDecide) {
  World x;
  x.ask(2, Role::Editor);
  x.ask(3, Role::Viewer);
  EXPECT_EQ(x.listed(), (std::vector<Id16>{std::min(x.w.id(2), x.w.id(3)), std::max(x.w.id(2), x.w.id(3))}));

  Membership editor = x.open(1);
  for (auto status : {editor.approve(x.folder, x.w.id(2), Role::Viewer), editor.deny(x.folder, x.w.id(2))}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().full(), "this device is not an owner of the folder");
  }

  ASSERT_TRUE(x.owner.deny(x.folder, x.w.id(2)).ok());
  x.ask(2, Role::Viewer);
  EXPECT_EQ(x.listed(), std::vector<Id16>{x.w.id(3)});
  EXPECT_FALSE(x.owner.folders.get(x.folder)->role(x.w.id(2)));

  // An unknown folder lists every sound request, without looking at participants.
  const Id16 unknown{0x77};
  Membership asker = x.open(3);
  ASSERT_TRUE(asker.request_folder(unknown, Role::Editor).ok());
  auto list = x.owner.list_requests(unknown);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().role, Role::Editor);
}

}  // namespace
}  // namespace brimlo::membership3
