#include "core/engine/ledger_heads.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/view.h"
#include "tests/support/manifest_world.h"
#include "tests/support/pull_world.h"

namespace brimlo::engine {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::h32;
using testing::Vault;

// Peers answering from device A's own ledger store.
class FakePeers final : public LedgerPeers {
 public:
  explicit FakePeers(Device& a) : a_(a) {}
  std::vector<PeerBody> records;
  bool running = true;
  std::vector<HeadRef> proofs;  // what A's answer proves
  std::set<uint64_t> tampered;  // seqs served with a broken signature
  std::vector<uint64_t> asked;

  std::vector<PeerBody> directory() override { return records; }
  bool online() const override { return running; }
  std::vector<std::pair<Id16, std::vector<HeadRef>>> ask_heads(const std::vector<HeadRef>&) override {
    return {{a_.host.id(), proofs}};
  }
  std::optional<std::vector<uint8_t>> batch(const Id16&, const Id16& device, uint64_t seq) override {
    asked.push_back(seq);
    auto rec = ledger3::LedgerStore::read_record(a_.ops->core().store.batch_path(device, seq)).value();
    if (!rec) return std::nullopt;
    if (tampered.contains(seq)) rec->signature[0] ^= 1;
    return rec->encode();
  }

  HeadRef head_of_a(uint64_t seq) const {
    auto rec = ledger3::LedgerStore::read_record(a_.ops->core().store.batch_path(a_.host.id(), seq)).value();
    return {a_.host.id(), seq, rec->hash};
  }

 private:
  Device& a_;
};

TEST(PeerHeads, CatchUpFetchesProvedBatchesFromThePeer) {
  Vault v;
  v.a.host.storages = {};  // the storages never see A's batches
  v.a.host.clock = 9;
  v.a.commit({1});
  v.a.commit({2});
  v.a.commit({3});
  FakePeers peers(v.a);
  peers.proofs = {peers.head_of_a(3)};
  peers.tampered = {3};

  auto counts = p2p_catch_up(*v.b.ops, v.b.pull, peers);
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_EQ(*counts, (CatchUpCounts{1, 2, 1}));  // batch 3 fails its signature
  EXPECT_EQ(v.b.ops->core().store.head(v.a.host.id()).seq, 2u);
  EXPECT_EQ(v.b.pull.clock, 11u);
  HeadsWatch watch = HeadsWatch::load(v.b.host.home());
  EXPECT_EQ(watch.proved.at(hex::encode(v.a.host.id())),
            (Proved{3, hex::encode(peers.head_of_a(3).hash), hex::encode(v.a.host.id()), "envelope", 5000}));

  // Next time only the missing batch is asked for, and the view takes it in.
  peers.tampered.clear();
  peers.asked.clear();
  counts = p2p_catch_up(*v.b.ops, v.b.pull, peers);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, (CatchUpCounts{1, 1, 0}));
  EXPECT_EQ(peers.asked, std::vector<uint64_t>{3});
  EXPECT_EQ(v.b.ops->view3()->holders(h32(3)), std::vector<std::string>{"one"});
}

TEST(PeerHeads, PeerRecordsWithoutAPeerSetAndDevicesThatDoNothing) {
  Vault v;
  v.a.host.storages = {};
  v.a.commit({1});
  FakePeers peers(v.a);
  peers.running = false;
  const Id16 stranger = testing::id16(0x77);
  peers.records = {{v.a.host.id(), {peers.head_of_a(1)}, {}}, {stranger, {{stranger, 4, {}}}, {}}};
  auto counts = p2p_catch_up(*v.b.ops, v.b.pull, peers);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, CatchUpCounts{});
  HeadsWatch watch = HeadsWatch::load(v.b.host.home());
  ASSERT_EQ(watch.proved.size(), 1u);  // the stranger's key is unknown
  EXPECT_EQ(watch.proved.begin()->second.source, "peer record");
  EXPECT_EQ(watch.get(v.a.host.id()), std::optional<uint64_t>(1));
  // A lower proof keeps the entry; a higher one replaces it.
  EXPECT_FALSE(watch.note({v.a.host.id(), 1, {}}, "x", "envelope", 1));
  EXPECT_TRUE(watch.note({v.a.host.id(), 2, {}}, "x", "envelope", 1));

  Vault quiet;
  FakePeers none(quiet.a);
  for (bool member : {true, false}) {
    quiet.b.host.member = member;
    quiet.b.host.is_removed = !member;
    EXPECT_EQ(*p2p_catch_up(*quiet.b.ops, quiet.b.pull, none), CatchUpCounts{});
    EXPECT_TRUE(p2p_judge_rollback(*quiet.b.ops, quiet.b.pull, none, 10, {})->empty());
    EXPECT_FALSE(fs::exists(quiet.b.host.home() / "ledger" / "proofs.json"));
  }
}

TEST(PeerHeads, JudgeWarnsFromTheSecondPullInARow) {
  const Id16 storage = testing::id16(0x5a), device = testing::id16(0x0d);
  const std::string key = hex::encode(storage) + ":" + hex::encode(device);
  auto name = [](const Id16& d) { return d == testing::id16(0x0d) ? std::string("phone") : std::string("desk"); };
  const std::vector<PushedClaim> claims{{storage, device, 40}};
  const std::map<std::string, Proved> proved{{hex::encode(device), {50, "", hex::encode(testing::id16(0x0e)), "envelope", 100}}};
  StorageView view{"s3", storage, {{device, 30}}, true};
  HeadsWatch watch;

  EXPECT_TRUE(judge_after_pull(watch, 200, {view}, claims, proved, name, 1000).empty());
  EXPECT_EQ(watch.suspects.at(key), (Suspect{1, 30, 40, "device desk", 0}));
  auto warned = judge_after_pull(watch, 200, {view}, claims, proved, name, 2000);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message,
            "storage s3 may be withholding or rolled back: it shows ledger batches of phone up to 30, but device desk "
            "proved 40");
  EXPECT_TRUE(warned[0].notify);
  warned = judge_after_pull(watch, 200, {view}, claims, proved, name, 2000 + 86'399);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_FALSE(warned[0].notify);

  // An incomplete view changes nothing; since 0 or a storage caught up clears.
  StorageView partial = view;
  partial.complete = false;
  EXPECT_TRUE(judge_after_pull(watch, 200, {partial}, claims, proved, name, 3000).empty());
  EXPECT_EQ(watch.suspects.at(key).pulls, 3u);
  EXPECT_TRUE(judge_after_pull(watch, 0, {view}, claims, proved, name, 3000).empty());
  EXPECT_TRUE(watch.suspects.empty());
  judge_after_pull(watch, 200, {view}, claims, proved, name, 3000);
  EXPECT_EQ(watch.suspects.size(), 1u);
  judge_after_pull(watch, 200, {view}, {}, proved, name, 3000);  // nobody claims it any more
  EXPECT_TRUE(watch.suspects.empty());
  // A proof noted in this pull counts only from the next one.
  EXPECT_TRUE(judge_after_pull(watch, 100, {view}, claims, proved, name, 3000).empty());
  EXPECT_TRUE(watch.suspects.empty());
}

TEST(PeerHeads, OwnPushesAreJudgedAgainstAStorageThatRolledBack) {
  Vault v;
  v.b.host.storages = {v.one};
  v.b.commit({1});
  v.b.commit({2});
  // The storage loses batch 2 after it was pushed.
  ASSERT_TRUE(v.one->remove(ledger3::checkpoint::batch_key(v.b.host.id(), 2)).ok());
  FakePeers peers(v.a);
  auto id = v.b.pull.storage_identity(*v.one).value();
  StorageView view{"one", *record::parse_id16(id), {{v.b.host.id(), 1}}, true};
  EXPECT_TRUE(p2p_judge_rollback(*v.b.ops, v.b.pull, peers, 10, {view})->empty());
  auto warned = p2p_judge_rollback(*v.b.ops, v.b.pull, peers, 10, {view});
  ASSERT_TRUE(warned.ok());
  ASSERT_EQ(warned->size(), 1u);
  EXPECT_EQ(warned->front().message,
            "storage one may be withholding or rolled back: it shows ledger batches of desk up to 1, but device desk "
            "proved 2");
}

}  // namespace
}  // namespace brimlo::engine
