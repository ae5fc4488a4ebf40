#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/pool.h"
#include "core/util.h"
#include "tests/support/pool_world.h"

namespace brimlo {
namespace {

using testing::bytes_of;
using testing::pack_key;
using testing::PoolWorld;

class PoolVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = world_.open();
    a_ = world_.add(*pool_, "A").id;
  }
  std::filesystem::path on_disk(const std::string& key) const { return world_.mount("A") / "brimlo" / key; }

  PoolWorld world_;
  std::unique_ptr<PoolStorage> pool_;
  std::string a_;
};

TEST_F(PoolVerify, SameLengthCorruptionNeedsFullChecking) {
  Bytes good = bytes_of("good pack"), hurt = bytes_of("hurt pack");
  std::string k_good = pack_key(good), k_hurt = pack_key(hurt);
  ASSERT_TRUE(*pool_->put_if_absent(k_good, good));
  ASSERT_TRUE(*pool_->put_if_absent(k_hurt, hurt));
  ASSERT_TRUE(util::write_atomic(on_disk(k_hurt), "HURT PACK").ok());

  auto quick = pool_->verify_disk(a_, false);
  ASSERT_TRUE(quick.ok()) << quick.error().full();
  EXPECT_TRUE(quick->bad.empty());
  EXPECT_EQ(quick->objects_checked, 2u);

  auto full = pool_->verify_disk(a_, true);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->bad, std::vector<std::string>{k_hurt});
  EXPECT_EQ(full->objects_checked, 1u);
  EXPECT_EQ(full->bytes_checked, good.size());
  EXPECT_FALSE(std::filesystem::exists(on_disk(k_hurt)));
  EXPECT_FALSE(*pool_->exists(k_hurt));
  EXPECT_EQ(pool_->disks()[0].used_bytes, good.size());
}

TEST_F(PoolVerify, ShortAndMissingCopiesAreDropped) {
  std::string b = world_.add(*pool_, "B").id;
  ASSERT_TRUE(*pool_->put_on_disk(a_, "packs/00/short", bytes_of("12345")));
  ASSERT_TRUE(*pool_->put_on_disk(a_, "packs/00/gone", bytes_of("x")));
  ASSERT_TRUE(*pool_->add_copy_on_disk(b, "packs/00/gone", bytes_of("x")));
  ASSERT_TRUE(util::write_atomic(on_disk("packs/00/short"), "1234").ok());
  std::filesystem::remove(on_disk("packs/00/gone"));

  auto out = pool_->verify_disk(a_, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->bad, std::vector<std::string>{"packs/00/short"});
  EXPECT_EQ(out->missing, std::vector<std::string>{"packs/00/gone"});
  EXPECT_FALSE(*pool_->exists("packs/00/short"));
  auto where = pool_->locate_all("packs/00/gone");
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0].disk_id, b);
}

TEST_F(PoolVerify, AdoptsUnlistedPacksAndChunks) {
  Bytes data = bytes_of("found on the disk");
  std::string key = pack_key(data);
  ASSERT_TRUE(util::write_atomic(on_disk(key), std::string(data.begin(), data.end())).ok());
  std::string liar = "chunks/ab/" + std::string(64, 'a');
  ASSERT_TRUE(util::write_atomic(on_disk(liar), "not its hash").ok());
  ASSERT_TRUE(util::write_atomic(on_disk("packs/ab/.tmp-half"), "x").ok());
  ASSERT_TRUE(util::write_atomic(on_disk("other/ab/file"), "x").ok());

  auto quick = pool_->verify_disk(a_, false);
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(quick->adopted, 2u);
  EXPECT_TRUE(*pool_->exists(key));
  EXPECT_TRUE(*pool_->exists(liar));
  EXPECT_FALSE(*pool_->exists("other/ab/file"));

  ASSERT_TRUE(pool_->drop_bad_copy(a_, key).ok());
  ASSERT_TRUE(util::write_atomic(on_disk(key), std::string(data.begin(), data.end())).ok());
  auto full = pool_->verify_disk(a_, true);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->bad, std::vector<std::string>{liar});
  EXPECT_EQ(full->adopted, 1u);
  EXPECT_FALSE(std::filesystem::exists(on_disk(liar)));
  EXPECT_TRUE(std::filesystem::exists(on_disk("packs/ab/.tmp-half")));
}

TEST_F(PoolVerify, RefusalsAndARefusedKeyStopTheRun) {
  EXPECT_EQ(pool_->verify_disk("nope", false).error().message(), "disk is not attached");
  auto marker = *DiskMarker::read(world_.mount("A"));
  marker.disk_id = "someone else";
  ASSERT_TRUE(util::write_atomic(world_.mount("A") / ".brimlo-disk.json", json::pretty(marker.to_json())).ok());
  EXPECT_EQ(pool_->verify_disk(a_, false).error().message(),
            "the marker at " + world_.mount("A").string() + " does not match this disk");
}

}  // namespace
}  // namespace brimlo
