#include "core/engine/ledger_upkeep.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/engine/ledger3_ops.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/view.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/record_fakes.h"
#include "tests/support/upkeep_world.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;
using testing::id16;
using testing::UpkeepWorld;

ledger::Head own_head(const UpkeepWorld& w) { return w.ops->core().store.head(w.host.id()); }

void upkeep(UpkeepWorld& w) {
  Status s = ledger_upkeep(*w.ops);
  ASSERT_TRUE(s.ok()) << s.error().full();
}

// A folder shared with a member device, whose key this device holds.
void share_a_folder(Members3& m) {
  const Id16 folder = id16(0x51);
  membership3::FolderState state;
  state.id = folder;
  state.keys[id16(0x99)] = membership3::MemberKeys{};
  m.folders.folders[folder] = std::move(state);
  membership3::FolderKeys keys;
  keys.folder = folder;
  keys.keys.emplace(0, crypto::SecretKey(std::array<uint8_t, 32>{1}));
  m.granted.add(std::move(keys));
}

TEST(LedgerUpkeep, CheckpointsEveryIntervalAndPrunesOnlyWhereTheWholeCheckpointLies) {
  UpkeepWorld w;
  const Id16 silent = id16(0x42);  // counted, but never acknowledges
  w.ops->core().members.devices.devices[silent] = {membership3::DeviceRecord{}, 0};

  w.commit(255);
  upkeep(w);
  EXPECT_FALSE(own_head(w).base);
  EXPECT_FALSE(w.holds(*w.one, w.checkpoint_key(255, 0)));

  // A storage that already holds the part keeps it and the upkeep goes on.
  w.commit(1);
  UpkeepWorld::put(*w.two, w.checkpoint_key(256, 0), UpkeepWorld::junk_bytes());
  upkeep(w);
  ASSERT_TRUE(own_head(w).base);
  EXPECT_EQ(own_head(w).base->seq, 256u);
  for (auto* s : {w.one.get(), w.three.get()}) EXPECT_TRUE(w.holds(*s, w.checkpoint_key(256, 0))) << s->name();
  // Not acknowledged by everyone counted: nothing is pruned anywhere.
  for (auto* s : {w.one.get(), w.two.get(), w.three.get()}) EXPECT_TRUE(w.holds(*s, w.batch_key(1))) << s->name();
  EXPECT_EQ(own_head(w).dropped, 0u);

  // Storage two's part 0 is not this device's; storage three's says the
  // checkpoint has three parts and holds only two of them.
  auto part0 = w.one->get_bounded(w.checkpoint_key(256, 0), 1 << 26);
  ASSERT_TRUE(part0.ok() && *part0);
  auto decoded = record::SignedRecord::decode(**part0);
  ASSERT_TRUE(decoded.ok());
  record::SignedRecord claimed = decoded.value();
  claimed.parts = 3;
  claimed.signature = w.host.signer->sign(claimed.message());
  UpkeepWorld::put(*w.three, w.checkpoint_key(256, 0), claimed.encode());
  claimed.part = 1;
  claimed.signature = w.host.signer->sign(claimed.message());
  UpkeepWorld::put(*w.three, w.checkpoint_key(256, 1), claimed.encode());

  w.ops->core().members.revoked.insert(silent);
  upkeep(w);
  const ledger3::LedgerStore& store = w.ops->core().store;
  EXPECT_FALSE(w.holds(*w.one, w.batch_key(1)));
  EXPECT_FALSE(w.holds(*w.one, w.batch_key(255)));  // listed below the base
  EXPECT_TRUE(w.holds(*w.one, w.batch_key(256)));
  EXPECT_TRUE(w.holds(*w.one, w.checkpoint_key(256, 0)));
  EXPECT_EQ(store.pruned("one"), 248u);
  for (auto* s : {w.two.get(), w.three.get()}) {
    EXPECT_TRUE(w.holds(*s, w.batch_key(1))) << s->name();
    EXPECT_EQ(store.pruned(s->name()), 0u) << s->name();
  }
  // Locally the last 8 below the base stay.
  EXPECT_EQ(own_head(w).dropped, 248u);
  EXPECT_FALSE(fs::exists(store.batch_path(w.host.id(), 248)));
  EXPECT_TRUE(fs::exists(store.batch_path(w.host.id(), 249)));

  // Once three holds every part its batches go too; one is not visited again.
  claimed.part = 2;
  claimed.signature = w.host.signer->sign(claimed.message());
  UpkeepWorld::put(*w.three, w.checkpoint_key(256, 2), claimed.encode());
  upkeep(w);
  EXPECT_FALSE(w.holds(*w.three, w.batch_key(1)));
  EXPECT_EQ(store.pruned("three"), 248u);
}

TEST(LedgerUpkeep, DevicesThatMustNotSignDoNothingAndSharersKeepTheirLedger) {
  UpkeepWorld w;
  w.commit(256);
  struct Gate {
    const char* name;
    std::function<void(UpkeepWorld&, bool)> set;
  } gates[] = {
      {"member device", [](UpkeepWorld& x, bool on) { x.host.member = on; }},
      {"fenced", [](UpkeepWorld& x, bool on) { x.ops->set_fenced(on); }},
      {"removed", [](UpkeepWorld& x, bool on) { x.host.is_removed = on; }},
      {"alarm problem",
       [](UpkeepWorld& x, bool on) {
         if (on) x.ops->alarm().problems.push_back({"local_files_damaged", "x"});
         else x.ops->alarm().problems.clear();
       }},
      {"alarm fork",
       [](UpkeepWorld& x, bool on) {
         if (on) x.ops->alarm().fork = "two copies";
         else x.ops->alarm().fork.reset();
       }},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    g.set(w, true);
    upkeep(w);
    EXPECT_FALSE(own_head(w).base);
    EXPECT_FALSE(w.holds(*w.one, w.checkpoint_key(256, 0)));
    g.set(w, false);
  }

  share_a_folder(w.ops->core().members);
  upkeep(w);
  ASSERT_TRUE(own_head(w).base);
  EXPECT_TRUE(w.holds(*w.one, w.checkpoint_key(256, 0)));
  EXPECT_TRUE(w.holds(*w.one, w.batch_key(1)));
  EXPECT_EQ(own_head(w).dropped, 0u);
}

TEST(LedgerUpkeep, AcknowledgesAnotherDevicesCheckpointOnceOutsideACycle) {
  UpkeepWorld w;
  w.host.keys = {};
  w.host.keys.insert(0, testing::test_ledger_key().clone());
  testing::LedgerDevice other(2, *record::parse_id16(w.host.vault));
  w.ops->core().members.devices.devices[other.id()] = {membership3::DeviceRecord{}, 0};

  // Nothing to acknowledge yet.
  EXPECT_FALSE(*sign_due_acks3(*w.ops));

  const record::SignedRecord batch = other.append(1);
  const ledger3::KeyLookup keys = [](const std::string&) { return std::optional(testing::test_ledger_key().clone()); };
  auto contribution = other.store().contribution(other.id(), 1, keys);
  ASSERT_TRUE(contribution.ok()) << contribution.error().full();
  auto parts = other.store().seal_checkpoint(other.id(), 1, *contribution, testing::test_ledger_key(), "ledger@0",
                                             other.signing_key());
  ASSERT_TRUE(parts.ok()) << parts.error().full();
  ledger3::LedgerStore& mine = w.ops->core().store;
  ASSERT_TRUE(
      mine.ingest_inner(std::nullopt, batch, other.trust(), &testing::test_ledger_key(), UINT64_MAX, false).ok());
  auto cp = ledger3::Checkpoint::open(*parts, testing::test_ledger_key());
  ASSERT_TRUE(cp.ok()) << cp.error().full();
  ASSERT_TRUE(mine.ingest_checkpoint(*parts, *cp).ok());
  w.ops->reset_view();

  w.ops->set_cycle(true);
  EXPECT_FALSE(*sign_due_acks3(*w.ops));
  w.ops->set_cycle(false);

  auto signed_now = sign_due_acks3(*w.ops);
  ASSERT_TRUE(signed_now.ok()) << signed_now.error().full();
  EXPECT_TRUE(*signed_now);
  EXPECT_EQ(own_head(w).seq, 1u);
  EXPECT_TRUE(w.holds(*w.one, w.batch_key(1)));
  EXPECT_FALSE(*sign_due_acks3(*w.ops));
}

}  // namespace
}  // namespace brimlo::engine
