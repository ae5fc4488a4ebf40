#include "core/engine/fetch/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/crypto.h"
#include "core/hex.h"
#include "tests/support/memory_storage.h"

namespace brimlo::engine::fetch {
namespace {

using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string name_of(std::span<const uint8_t> bytes) { return hex::encode(crypto::blake3(bytes)); }

void put(Storage& s, std::string_view object, std::span<const uint8_t> bytes) {
  ASSERT_TRUE(s.put_if_absent(storage::chunk_key(object), bytes).ok());
}

class FakePeers final : public ObjectPeers {
 public:
  std::map<std::string, std::vector<uint8_t>, std::less<>> objects;
  bool throws = false;
  mutable std::atomic<int> asked{0};
  bool empty() const override { return false; }
  std::optional<std::vector<uint8_t>> get(std::string_view object) const override {
    ++asked;
    if (throws) throw std::runtime_error("peer went away");
    auto it = objects.find(object);
    if (it == objects.end()) return std::nullopt;
    return it->second;
  }
};

class FetchTest : public ::testing::Test {
 protected:
  env::ManualClock clock_;
  env::ScopedClock scoped_{clock_};
  FetchStats stats_;
};

TEST_F(FetchTest, StoragesAreTriedInOrderAndTheWorstOutcomeIsKept) {
  const auto good = bytes_of("sealed block");
  const std::string object = name_of(good);
  auto wrong = std::make_shared<MemoryStorage>("wrong");
  put(*wrong, object, bytes_of("not the block"));
  auto right = std::make_shared<MemoryStorage>("right");
  put(*right, object, good);
  FaultStorage down(std::make_shared<MemoryStorage>("down"));
  down.set_fault([](StorageOp, std::string_view) { return Error("timed out", ErrorKind::NetworkUnavailable); });
  FaultStorage pool(std::make_shared<MemoryStorage>("pool"));
  pool.set_fault([](StorageOp, std::string_view) {
    return Error("read the pool").context("disk \"A\" is needed", ErrorKind::PoolError);
  });

  auto fetched = from_storages(object, std::vector<NamedStorage>{{"down", &down}, {"wrong", wrong.get()},
                                                                 {"right", right.get()}},
                               stats_);
  ASSERT_TRUE(std::holds_alternative<Sealed>(fetched));
  EXPECT_EQ(std::get<Sealed>(fetched).bytes, good);
  EXPECT_FALSE(std::get<Sealed>(fetched).from_peer);

  struct Case {
    std::vector<NamedStorage> storages;
    size_t form;
  };
  for (const auto& c : {Case{{{"wrong", wrong.get()}}, 2}, Case{{{"down", &down}, {"wrong", wrong.get()}}, 1},
                        Case{{{"down", &down}, {"pool", &pool}}, 3}, Case{{}, 2}}) {
    EXPECT_EQ(from_storages(object, c.storages, stats_).index(), c.form);
  }
}

TEST_F(FetchTest, SideOrderFollowsFailuresAndSpeed) {
  // Fresh statistics try the peers first.
  EXPECT_EQ(stats_.first_side(), Side::Peers);
  stats_.record(Side::Peers, true, 10, 0.01);
  stats_.record(Side::Storages, true, 10, 0.01);

  // Equally fast sides: storages take 4 fetches of every 9 (10 leave room for rounding).
  int storages_first = 0;
  for (int i = 0; i < 10; ++i) storages_first += stats_.first_side() == Side::Storages;
  EXPECT_EQ(storages_first, 4);

  // One storage failure does not rest them; two do, for 30 seconds.
  stats_.record(Side::Storages, false, 0, 0.01);
  stats_.record(Side::Peers, true, 10, 0.01);
  stats_.record(Side::Storages, false, 0, 0.01);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(stats_.first_side(), Side::Peers);
  clock_.advance(std::chrono::seconds(31));

  // Four peer failures rest the peers for 10 seconds.
  for (int i = 0; i < 4; ++i) stats_.record(Side::Peers, false, 0, 0.01);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stats_.first_side(), Side::Storages);
}

TEST_F(FetchTest, StaleStoragesAreProbedEverySixteenthFetch) {
  stats_.record(Side::Peers, true, 10, 0.01);
  std::vector<int> probes;
  for (int i = 1; i <= 32; ++i)
    if (stats_.first_side() == Side::Storages) probes.push_back(i);
  EXPECT_EQ(probes, (std::vector<int>{16, 32}));
}

TEST_F(FetchTest, FallsBackToTheOtherSide) {
  const auto block = bytes_of("from a peer");
  FakePeers peers;
  peers.objects[name_of(block)] = block;
  MemoryStorage empty("empty");
  auto fetched = fetch_object(&peers, name_of(block), std::vector<NamedStorage>{{"empty", &empty}}, stats_);
  ASSERT_TRUE(std::holds_alternative<Sealed>(fetched));
  EXPECT_TRUE(std::get<Sealed>(fetched).from_peer);
  EXPECT_TRUE(std::holds_alternative<Missing>(
      fetch_object(&peers, name_of(bytes_of("nobody")), std::vector<NamedStorage>{{"empty", &empty}}, stats_)));
}

TEST_F(FetchTest, InOrderHandsOverEveryBlockInOrder) {
  MemoryStorage s("s");
  std::vector<manifest::ChunkRef> blocks;
  for (int i = 0; i < 100; ++i) {
    const auto bytes = bytes_of("block " + std::to_string(i));
    put(s, name_of(bytes), bytes);
    manifest::ChunkRef ref;
    ref.object = Id::from_text_unchecked(name_of(bytes));
    ref.size = bytes.size();
    blocks.push_back(ref);
  }
  std::vector<size_t> order;
  Status done = fetch_in_order(blocks, nullptr, std::vector<NamedStorage>{{"s", &s}}, stats_,
                               [&](size_t k, const manifest::ChunkRef& b, Fetched r) -> Status {
                                 EXPECT_EQ(&b, &blocks[k]);
                                 EXPECT_TRUE(std::holds_alternative<Sealed>(r));
                                 order.push_back(k);
                                 return {};
                               });
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(order.size(), 100u);
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);

  // The consumer's first error ends the run.
  size_t taken = 0;
  done = fetch_in_order(blocks, nullptr, std::vector<NamedStorage>{{"s", &s}}, stats_,
                        [&](size_t k, const manifest::ChunkRef&, Fetched) -> Status {
                          ++taken;
                          return k == 3 ? Status(Error("disk full")) : Status();
                        });
  EXPECT_EQ(done.error().message(), "disk full");
  EXPECT_EQ(taken, 4u);
}

TEST_F(FetchTest, AFetchThatThrowsIsReportedAsFailed) {
  FakePeers peers;
  peers.throws = true;
  std::vector<manifest::ChunkRef> blocks(3);
  for (auto& b : blocks) b.object = Id::from_text_unchecked(std::string(64, 'a'));
  std::vector<std::string> seen;
  Status done = fetch_in_order(blocks, &peers, {}, stats_, [&](size_t, const manifest::ChunkRef&, Fetched r) {
    if (auto* f = std::get_if<Failed>(&r)) seen.push_back(f->error.message());
    return Status();
  });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(seen, std::vector<std::string>(3, "chunk fetch panicked"));
}

}  // namespace
}  // namespace brimlo::engine::fetch
