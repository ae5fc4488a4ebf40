#include <gtest/gtest.h>

#include "core/autoverify_run.h"
#include "core/crypto.h"
#include "core/engine/fsck.h"
#include "core/engine/ledger3_ops.h"
#include "core/engine/reports.h"
#include "core/engine/repair/damage.h"
#include "core/hex.h"
#include "core/ledger3/events.h"
#include "core/packs.h"
#include "core/storage_local.h"
#include "core/engine/engine.h"
#include "core/engine/verify/verify.h"
#include "core/env/files.h"
#include "core/util.h"
#include "tests/support/device_pair.h"
#include "tests/support/engine_home.h"

namespace brimlo {
namespace {

using testing::EngineHome;

TEST(AutoVerify, ScheduleIsCheckedAndStatusFollowsTheState) {
  EngineHome h;
  Engine e = h.open();
  VerifySchedule s;
  s.interval_hours = 0;
  s.enabled = false;
  EXPECT_EQ(engine::verify::set_verify_schedule(e, s).error().full(), "the interval must be at least one hour");
  s.interval_hours = 2;
  s.max_blocks = 0;
  EXPECT_EQ(engine::verify::set_verify_schedule(e, s).error().full(),
            "the budget must allow at least one block; turn automatic verification off instead");
  EXPECT_EQ(e.config().verify, VerifySchedule{});

  // No state, or a damaged one: no last run, and due at once.
  EXPECT_EQ(engine::verify::verify_status(e).next_run_utc, 0);
  ASSERT_TRUE(util::write_atomic(h.home() / "state" / "auto-verify.json", std::string_view("garbage")).ok());
  EXPECT_EQ(engine::verify::verify_status(e).last_run_utc, std::nullopt);

  VerifyState state;
  state.last_run_utc = 1000;
  ASSERT_TRUE(util::write_json(h.home() / "state" / "auto-verify.json", state).ok());
  e.config().verify.interval_hours = 0;  // a stored 0 counts as one hour
  EXPECT_EQ(engine::verify::verify_status(e).next_run_utc, 1000 + 3600);
  s.max_blocks = 1;
  s.enabled = false;
  ASSERT_TRUE(engine::verify::set_verify_schedule(e, s).ok());
  EXPECT_EQ(engine::verify::verify_status(e).next_run_utc, std::nullopt);
  EXPECT_EQ(h.open().config().verify, s);
}

}  // namespace
}  // namespace brimlo

namespace brimlo {
namespace {

// Device A records three packs of 256 KiB on s1: one whole, one with a byte
// flipped, one never written. Device B, which stored none of them, checks them.
struct StoredByA {
  testing::DevicePair w;
  std::vector<ledger3::Hash32> packs;
  StoredByA() {
    EXPECT_TRUE(w.a.refresh_members().ok());
    auto s1 = LocalDirStorage::make("s1", w.home_a.dir() / "s1").value();
    for (uint8_t i = 0; i < 3; ++i) {
      Bytes bytes(1 << 18, i);
      const ledger3::Hash32 pack = crypto::blake3(bytes);
      if (i == 1) bytes[1000] ^= 1;
      if (i != 2) {
        EXPECT_TRUE(s1->put_if_absent(packs::pack_key(hex::encode(pack)), bytes).ok());
      }
      w.a.ledger3().core().pending.push_back(ledger3::Event{ledger3::PackStored{"s1", pack, 0, {}, 0}});
      packs.push_back(pack);
    }
    EXPECT_TRUE(w.a.commit3().ok());
  }
  std::string label(size_t i) const { return "s1:" + hex::encode(packs[i]).substr(0, 12); }
};

TEST(AutoVerify, ChecksWhatOtherDevicesStoredAndQueuesTheDamage) {
  StoredByA s;
  auto run = engine::verify::auto_verify_at(s.w.b, 5'000'000);
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_EQ(run->due, 3u);
  EXPECT_EQ(run->blocks_checked, 3u);
  EXPECT_EQ(run->blocks_verified, 1u);
  EXPECT_EQ(run->bytes_downloaded, 2u << 18);
  EXPECT_EQ(run->corrupt, std::vector<std::string>{s.label(1)});
  EXPECT_EQ(run->missing, std::vector<std::string>{s.label(2)});
  EXPECT_EQ(run->queued_for_repair, 2u);
  const VerifyState state = engine::verify::load_verify_state(s.w.b.home());
  EXPECT_EQ(state.last_run_utc, 5'000'000);
  EXPECT_EQ(state.total_verified, 1u);
  auto queue = util::read_json_or_default<engine::repair::RepairState>(s.w.b.home() / "state" / "repair.json");
  ASSERT_TRUE(queue.ok());
  ASSERT_EQ(queue->queue.size(), 2u);
  EXPECT_EQ(queue->queue[0].found_by, "verify");

  // The good copy now counts as verified: the next run a day later leaves it alone.
  auto again = engine::verify::auto_verify_at(s.w.b, 5'086'400);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(again->due, 2u);

  // The device that stored them checks nothing.
  auto own = engine::verify::auto_verify_at(s.w.a, 5'000'000);
  ASSERT_TRUE(own.ok()) << own.error().full();
  EXPECT_EQ(own->due, 0u);
}

TEST(AutoVerify, FsckListsTheFlippedAndTheMissingPack) {
  StoredByA s;
  auto report = engine::fsck(s.w.b, true);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ(report->objects_corrupt, std::vector<std::string>{hex::encode(s.packs[1]) + "@s1"});
  EXPECT_EQ(report->claims_without_object, 1u);
  EXPECT_EQ(report->objects_verified_now, 1u);
  EXPECT_EQ(report->repairs_queued, 2u);
  auto quick = engine::fsck(s.w.b, false);
  ASSERT_TRUE(quick.ok()) << quick.error().full();
  EXPECT_EQ(quick->claims_without_object, 1u);
  EXPECT_TRUE(quick->objects_corrupt.empty());
}

}  // namespace
}  // namespace brimlo
