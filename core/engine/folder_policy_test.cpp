#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/env/clock.h"
#include "core/util.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

namespace fs = std::filesystem;
using testing::EngineHome;

policy::Policy two_copies() {
  policy::Policy p;
  p.min_copies = 2;
  p.min_per_place = {{"home", 1}};
  return p;
}

// The folder "Docs", added with the storage "s1".
Id with_folder(const EngineHome& h, Engine& e) {
  h.add_storage(e, "s1");
  auto id = e.add_folder("Docs", h.dir() / "docs");
  EXPECT_TRUE(id.ok()) << id.error().full();
  return Id::from_text_unchecked(id.ok() ? *id : std::string());
}

TEST(FolderPolicy, SetTwiceInOneSecondThenClearedAndPublishedInOrder) {
  EngineHome h;
  Engine e = h.open();
  const Id folder = with_folder(h, e);

  env::ManualClock clock;
  env::ScopedClock scoped(clock);
  ASSERT_TRUE(e.set_policy("Docs", two_copies()).ok());
  const int64_t first = e.keyring().folders.at(folder).policy_updated_utc;
  EXPECT_GE(first, 1);
  auto cleared = e.set_policy("Docs", std::nullopt);
  ASSERT_TRUE(cleared.ok()) << cleared.error().full();
  const vault::FolderRecord& rec = e.keyring().folders.at(folder);
  EXPECT_EQ(rec.policy_updated_utc, first + 1);
  ASSERT_TRUE(rec.policy.has_value()) << "a cleared policy is stored empty, not absent";
  EXPECT_EQ(*rec.policy, policy::Policy{});

  // The keyring on disk holds it too.
  Engine again = h.open();
  EXPECT_EQ(again.keyring().folders.at(folder).policy_updated_utc, first + 1);

  const fs::path stream = h.dir() / "s1" / "vault" / "policy" / e.local_vault().device_id.str();
  EXPECT_TRUE(fs::exists(stream / "0000000000000001-0000.rec"));
  EXPECT_TRUE(fs::exists(stream / "0000000000000002-0000.rec"));
  EXPECT_FALSE(fs::exists(stream / "0000000000000003-0000.rec"));
}

TEST(FolderPolicy, StaysLocalWithoutAStorageAndRefusesAMemberDevice) {
  EngineHome h;
  {
    Engine e = h.open();
    const Id folder = with_folder(h, e);
    e.config().storages.clear();
    ASSERT_TRUE(e.config().save(e.home()).ok());
    auto set = e.set_policy("Docs", two_copies());
    ASSERT_TRUE(set.ok()) << set.error().full();
    EXPECT_EQ(e.keyring().folders.at(folder).policy, two_copies());
    EXPECT_FALSE(fs::exists(h.dir() / "s1" / "vault" / "policy"));
  }
  h.make_member();
  Engine member = h.open();
  auto refused = member.set_policy("Docs", two_copies());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "a member device cannot set policies on the owner's folders");
}

}  // namespace
}  // namespace brimlo
