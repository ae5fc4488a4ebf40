#include "core/engine/ledger_pull.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/view.h"
#include "core/storage_wrappers.h"
#include "tests/support/log_capture.h"
#include "tests/support/manifest_world.h"
#include "tests/support/pull_world.h"

namespace brimlo::engine {
namespace {

using testing::Device;
using testing::h32;
using testing::Vault;

TEST(LedgerPull, ADevicePullsAnothersBatchesAndRecordsWhatItSaw) {
  Vault v;
  v.a.commit({1});
  v.a.commit({2});
  v.a.host.clock = 40;
  v.a.commit({3});

  auto forked = v.b.pull_now();
  ASSERT_TRUE(forked.ok()) << forked.error().full();
  EXPECT_TRUE(forked->empty());
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 3u);
  auto view = v.b.ops->view3();
  ASSERT_TRUE(view.ok());
  for (uint8_t p : {1, 2, 3}) EXPECT_EQ(view->holders(h32(p)), std::vector<std::string>{"one"});
  EXPECT_EQ(v.b.pull.clock, 41u);  // moved up to the newest batch's clock
  EXPECT_EQ(v.b.ops->core().pull_note, "");
  EXPECT_EQ(v.b.pull.judged_since, 5000u);
  EXPECT_EQ(v.b.pull.ids.size(), 2u);
  EXPECT_TRUE(v.b.ops->alarm().watch.behind.empty());

  // Nothing new: a pull changes nothing; a cut-off device's later batches stay out.
  v.a.commit({4});
  v.b.ops->core().members.cutoffs[v.a.host.id()] = 3;
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 3u);
  v.b.ops->core().members.cutoffs.clear();
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 4u);
}

TEST(LedgerPull, UnreachableStoragesAndUnreadMembershipMakeTheNote) {
  Vault v;
  v.a.commit({1});
  auto flaky = std::make_shared<testing::FaultStorage>(v.one);
  v.b.host.storages = {flaky, v.two};
  v.b.host.unreachable = {"one"};
  v.b.pull.ids["one"] = std::string(32, 'e');
  flaky->fail_nth(testing::StorageOp::GetBounded, 1, storage::network_unavailable("get", "timed out"));
  v.b.pull.members_error = storage::network_unavailable("records", "timed out");
  v.b.pull.expected = {"two", "one", "b", "a"};

  auto pulled = v.b.pull_now();
  ASSERT_TRUE(pulled.ok()) << pulled.error().full();
  EXPECT_EQ(v.b.host.down, std::vector<std::string>{"one"});
  EXPECT_EQ(v.b.ops->core().pull_note, "membership, a, b, one");
  // The storage that failed keeps its recorded identity and an incomplete view.
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 1u);  // read from "two"

  // Without any storage to expect, the note says so; a membership error that
  // is not a network error fails the pull before anything is read.
  v.b.pull.members_error.reset();
  v.b.pull.expected.clear();
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->core().pull_note, "no metadata storage");
  v.b.pull.members_error = Error("records damaged");
  EXPECT_EQ(v.b.pull_now().error().full(), "records damaged");
  // A storage failure that is not a network failure fails the pull.
  v.b.pull.members_error.reset();
  v.b.host.unreachable.clear();
  flaky->fail_nth(testing::StorageOp::ListAfter, 1, Error("permission denied"));
  EXPECT_EQ(v.b.pull_now().error().full(), "permission denied");
}

TEST(LedgerPull, ForksOfOwnAndOtherLedgersAreReported) {
  Vault v;
  v.a.commit({1});
  // An older copy of device A (same key, own directory) ran on and pushed batch 2.
  auto other = std::make_shared<testing::MemoryStorage>("other");
  Device twin(1, {other});
  twin.knows(v.a, "laptop");
  twin.commit({7});
  twin.commit({8});
  v.a.host.storages = {other};
  auto forked = v.a.pull_now();
  ASSERT_TRUE(forked.ok()) << forked.error().full();
  EXPECT_EQ(*forked, std::vector<Id16>{v.a.host.id()});
  EXPECT_TRUE(v.a.ops->fenced());
  EXPECT_EQ(v.a.ops->core().store.head(v.a.host.id()).seq, 1u);

  // B holds A's batch 1 from "one"; "other" has a different batch 1 of A.
  v.b.host.storages = {v.one};
  ASSERT_TRUE(v.b.pull_now().ok());
  v.b.host.storages = {other};
  twin.commit({9});
  forked = v.b.pull_now();
  ASSERT_TRUE(forked.ok()) << forked.error().full();
  EXPECT_EQ(*forked, std::vector<Id16>{v.a.host.id()});
}

TEST(LedgerPull, DevicesBehindCountPullsAndWarnOnce) {
  Vault v;
  v.a.commit({1});
  v.a.commit({2});
  v.b.host.storages = {};
  v.b.pull.proved[v.a.host.id()] = 2;
  v.b.pull.proved[v.b.host.id()] = 9;  // this device itself never counts
  testing::CapturedLog log;
  for (uint32_t pulls : {1u, 2u, 3u, 4u}) {
    ASSERT_TRUE(v.b.pull_now().ok());
    const auto& behind = v.b.ops->alarm().watch.behind;
    ASSERT_EQ(behind.size(), 1u);
    const LedgerBehind& entry = behind.at(hex::encode(v.a.host.id()));
    EXPECT_EQ(entry, (LedgerBehind{hex::encode(v.a.host.id()), hex::encode(v.a.host.id()).substr(0, 8), 0, 2, pulls,
                                   "peer"}));
  }
  EXPECT_EQ(log.messages(log::Level::Warn),
            std::vector<std::string>{"a storage may be withholding ledger batches"});

  // A cut-off below what is held drops the entry; once held, it is gone too.
  v.b.ops->core().members.cutoffs[v.a.host.id()] = 0;
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_TRUE(v.b.ops->alarm().watch.behind.empty());
  v.b.ops->core().members.cutoffs.clear();
  v.b.host.storages = {v.one};
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_TRUE(v.b.ops->alarm().watch.behind.empty());
  EXPECT_TRUE(std::filesystem::exists(v.b.host.home() / "ledger" / "health.json"));
}

TEST(LedgerPull, RollbackListsAndRefusedBatches) {
  Vault v;
  RollbackWarning w1{"", "storage one may be withholding", {}, v.a.host.id(), 0, 0, true};
  RollbackWarning w2{"", "storage two may be withholding", {}, v.a.host.id(), 0, 0, false};
  v.b.host.names[v.a.host.device] = "laptop";
  v.b.pull.warnings = std::vector<RollbackWarning>{w1, w2};
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->alarm().watch.rollback,
            (std::vector<std::string>{"storage one may be withholding", "storage two may be withholding"}));
  EXPECT_EQ(v.b.ops->alarm().watch.rollback_devices, std::vector<std::string>{"laptop"});
  // A failed judgement keeps the lists; an empty one clears them.
  v.b.pull.warnings.reset();
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->alarm().watch.rollback_devices, std::vector<std::string>{"laptop"});
  v.b.pull.warnings = std::vector<RollbackWarning>{};
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_TRUE(v.b.ops->alarm().watch.rollback.empty());
  EXPECT_TRUE(v.b.ops->alarm().watch.rollback_devices.empty());

  // A batch whose clock is more than 2^40 ahead is refused and moves no clock.
  v.a.host.clock = (uint64_t{1} << 40) + 5;
  v.a.commit({1});
  ASSERT_TRUE(v.b.pull_now().ok());
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 0u);
  EXPECT_EQ(v.b.ops->alarm().watch.refused, 2u);  // once per storage
  EXPECT_EQ(v.b.pull.clock, 0u);
}

}  // namespace
}  // namespace brimlo::engine
