#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/env/clock.h"
#include "core/strongroom_check.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// An engine whose keyring holds one Strongroom "Papers" and one plain folder "Music".
struct World {
  env::ManualClock clock;
  env::ScopedClock scoped{clock};
  testing::EngineHome home;
  Engine engine = home.open();
  crypto::SecretKey key = crypto::SecretKey::generate();
  Id room = Id::random();
  Id plain = Id::random();

  World() {
    clock.set_wall(env::WallTime(seconds(1'800'000'000)));
    vault::FolderRecord r;
    r.folder_id = room;
    r.name = "Papers";
    strongroom::StrongroomInfo info;
    info.method = strongroom::Method::Software;
    info.check_hex = strongroom::key_check(key, room.str());
    r.strongroom = info;
    engine.keyring().folders.emplace(room, r);
    vault::FolderRecord p;
    p.folder_id = plain;
    p.name = "Music";
    engine.keyring().folders.emplace(plain, p);
  }
  Result<vault::FolderRecord> with_key(const Id& id) { return engine.with_key(engine.keyring().folders.at(id)); }
};

TEST(EngineStrongrooms, UnlockingMakesTheKeyUsableUntilItsExpiryAndLockingForgetsIt) {
  World x;
  EXPECT_EQ(x.engine.strongrooms().size(), 1u);
  EXPECT_FALSE(x.engine.strongrooms()[0].expiry_utc);
  ASSERT_TRUE(x.engine.unlock_strongroom_with_key("Papers", x.key.to_hex(), 10).ok());
  EXPECT_TRUE(x.engine.is_unlocked(x.room));
  ASSERT_TRUE(x.with_key(x.room).ok());
  EXPECT_EQ(x.with_key(x.room)->key_hex.view(), x.key.to_hex());
  EXPECT_EQ(x.engine.strongrooms()[0].expiry_utc, 1'800'000'600);
  EXPECT_EQ(x.engine.strongrooms()[0].method, strongroom::Method::Software);

  // An expiry equal to now already counts as locked, and expiry drops it.
  x.clock.advance(minutes(10));
  EXPECT_FALSE(x.engine.is_unlocked(x.room));
  EXPECT_EQ(x.with_key(x.room).error().full(),
            "Strongroom Papers is locked: unlock it with your security key first (brimlo strongroom unlock Papers)");
  EXPECT_FALSE(x.engine.strongrooms()[0].expiry_utc);

  // A second unlock replaces the first, even with an earlier expiry; locking forgets it.
  ASSERT_TRUE(x.engine.unlock_strongroom_with_key(x.room.str(), x.key.to_hex(), 60).ok());
  ASSERT_TRUE(x.engine.unlock_strongroom_with_key("Papers", x.key.to_hex(), 1).ok());
  EXPECT_EQ(x.engine.strongrooms()[0].expiry_utc, 1'800'000'660);
  x.engine.expire_strongrooms();
  EXPECT_TRUE(x.engine.is_unlocked(x.room));
  ASSERT_TRUE(x.engine.lock_strongroom("Papers").ok());
  EXPECT_FALSE(x.engine.is_unlocked(x.room));
  EXPECT_TRUE(x.engine.lock_strongroom("Papers").ok());
  EXPECT_TRUE(x.engine.lock_strongroom("Music").ok());

  // Zero minutes: unlocked already expired.
  ASSERT_TRUE(x.engine.unlock_strongroom_with_key("Papers", x.key.to_hex(), 0).ok());
  EXPECT_FALSE(x.engine.is_unlocked(x.room));
}

TEST(EngineStrongrooms, RefusalsNameTheFolderOrTheKey) {
  World x;
  const std::string other = crypto::SecretKey::generate().to_hex();
  const struct {
    std::string folder;
    std::string key;
    std::string message;
  } cases[] = {
      {"Nowhere", x.key.to_hex(), "unknown folder Nowhere"},
      {"Music", x.key.to_hex(), "Music is not a Strongroom folder"},
      {"Papers", other, "that is not the key of this Strongroom"},
  };
  for (const auto& c : cases) {
    auto st = x.engine.unlock_strongroom_with_key(c.folder, c.key, 5);
    ASSERT_FALSE(st.ok()) << c.folder;
    EXPECT_EQ(st.error().full(), c.message);
  }
  EXPECT_EQ(x.engine.lock_strongroom("Nowhere").error().full(), "unknown folder Nowhere");
  EXPECT_FALSE(x.engine.is_unlocked(x.room));

  x.engine.keyring().folders.at(x.room).strongroom->check_hex.clear();
  EXPECT_EQ(x.engine.unlock_strongroom_with_key("Papers", x.key.to_hex(), 5).error().full(),
            "this Strongroom has no key check (made by an older version): unlock it with the security key, or enrol "
            "it again");
}

}  // namespace
}  // namespace brimlo
