#include "core/pack_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/storage_local.h"
#include "tests/support/memory_storage.h"
#include "tests/support/storage_contract.h"

namespace brimlo {
namespace {

using testing::FaultStorage;
using testing::MemoryStorage;
using testing::StorageOp;

std::unique_ptr<Storage> open_packed_local(const std::filesystem::path& dir) {
  std::shared_ptr<Storage> backend = std::move(LocalDirStorage::make("local", dir / "store")).value();
  auto ctx = std::make_shared<PackContext>();
  return std::make_unique<PackStore>(backend, ctx, ctx->store_state("local"), 1 << 20);
}

using testing::StorageContract;
INSTANTIATE_TEST_SUITE_P(PackStore, StorageContract,
                         ::testing::Values(testing::ContractBackend{"pack_store", open_packed_local, true, true}),
                         testing::contract_name);

std::string obj(int i) {
  auto text = std::to_string(i);
  return hex::encode(crypto::blake3(crypto::as_bytes(text)));
}
std::string chunk_key(int i) { return storage::chunk_key(obj(i)); }
Bytes sealed(size_t n, int i) { return Bytes(n, static_cast<uint8_t>(i)); }

// A pack store over a memory storage that counts calls and fails on request.
class PackStoreTest : public ::testing::Test {
 protected:
  PackStoreTest() { reopen(1 << 20); }

  void reopen(uint64_t pack_size) {
    store = std::make_unique<PackStore>(backend, ctx, ctx->store_state("home"), pack_size);
  }

  // Puts a pack on the backend behind the store's back; the context learns
  // its members only when asked to.
  packs::BuiltPack raw_pack(const std::vector<std::pair<int, Bytes>>& members, bool learn = true) {
    std::vector<std::string> names;
    for (const auto& [i, bytes] : members) names.push_back(obj(i));
    std::vector<packs::Member> ms;
    for (size_t k = 0; k < members.size(); ++k) ms.push_back({names[k], members[k].second});
    auto built = packs::build(ms, 1 << 20);
    EXPECT_TRUE(*memory->put_if_absent(packs::pack_key(built.name), built.bytes));
    if (learn)
      for (const auto& [o, l] : built.members) ctx->learn(o, l);
    return built;
  }

  Bytes must_get(std::string_view key) {
    auto r = store->get(key);
    EXPECT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(r.ok() && r->has_value()) << key << " is absent";
    return r.ok() && r->has_value() ? **r : Bytes{};
  }

  std::shared_ptr<MemoryStorage> memory = std::make_shared<MemoryStorage>("home");
  std::shared_ptr<FaultStorage> backend = std::make_shared<FaultStorage>(memory);
  std::shared_ptr<PackContext> ctx = std::make_shared<PackContext>();
  std::unique_ptr<PackStore> store;
};

TEST_F(PackStoreTest, ReadsChunksFromPacksAndPassesOtherKeysOn) {
  auto pack = raw_pack({{1, sealed(100, 1)}, {2, sealed(50, 2)}});
  EXPECT_EQ(must_get(chunk_key(2)), sealed(50, 2));
  EXPECT_EQ(must_get(chunk_key(1)), sealed(100, 1));
  EXPECT_FALSE(store->get(chunk_key(3))->has_value());
  EXPECT_EQ(store->pack_location(obj(2)), pack.members[1].second);
  EXPECT_FALSE(store->pack_location(obj(3)));

  EXPECT_TRUE(store->get_bounded(chunk_key(1), 100)->has_value());
  auto over = store->get_bounded(chunk_key(1), 99);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().has(ErrorKind::TooLarge));

  ASSERT_TRUE(*store->put_if_absent("ledger/x.rec", sealed(3, 9)));
  EXPECT_EQ(*memory->get("ledger/x.rec").value(), sealed(3, 9));
  EXPECT_EQ(must_get("ledger/x.rec"), sealed(3, 9));
  EXPECT_EQ(store->get_range(packs::pack_key(pack.name), 100, 50)->value(), sealed(50, 2));
}

TEST_F(PackStoreTest, AnUnlistedPackIsFoundAndBecomesKnown) {
  ASSERT_TRUE(store->ensure_listed().ok());
  auto pack = raw_pack({{1, sealed(10, 1)}});  // written after the listing
  EXPECT_FALSE(*store->locate_where(obj(1), false));
  EXPECT_EQ(must_get(chunk_key(1)), sealed(10, 1));
  EXPECT_EQ(*store->locate_where(obj(1), false), pack.members[0].second);
}

TEST_F(PackStoreTest, AbsentPacksAreForgottenAndTheNextCandidateRead) {
  std::vector<std::string> names;
  for (int k = 0; k < 5; ++k) names.push_back(raw_pack({{k + 10, sealed(7, k)}, {1, sealed(40, 1)}}).name);
  ASSERT_TRUE(store->ensure_listed().ok());
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(memory->remove(packs::pack_key(names[k])).ok());
  // Four located tries find four absent packs; the fifth is then read among all candidates.
  EXPECT_EQ(must_get(chunk_key(1)), sealed(40, 1));
  auto& known = ctx->store_state("home")->known;
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(known.contains(names[k])) << k;
  EXPECT_TRUE(known.contains(names[4]));
}

TEST_F(PackStoreTest, AShortRangeReadsAsAbsent) {
  auto good = raw_pack({{1, sealed(30, 1)}}, false);
  // A damaged pack, cut short after 100 bytes, holds the first place.
  const std::string cut = obj(99);
  ASSERT_TRUE(*memory->put_if_absent(packs::pack_key(cut), sealed(100, 9)));
  ctx->learn(obj(1), {cut, 90, 30, 262144});
  ctx->learn(obj(1), good.members[0].second);
  EXPECT_FALSE(store->get(chunk_key(1))->has_value()) << "a short range is not followed by other candidates";
}

TEST_F(PackStoreTest, ExistenceAsksAboutPacksOnly) {
  auto pack = raw_pack({{1, sealed(10, 1)}});
  EXPECT_TRUE(*store->exists(chunk_key(1)));
  EXPECT_FALSE(*store->exists(chunk_key(2)));
  ASSERT_TRUE(memory->remove(packs::pack_key(pack.name)).ok());
  EXPECT_FALSE(*store->exists(chunk_key(1)));
  EXPECT_FALSE(ctx->store_state("home")->known.contains(pack.name));
  EXPECT_EQ(backend->calls(StorageOp::GetRange), 0u);
  EXPECT_EQ(backend->calls(StorageOp::Get) + backend->calls(StorageOp::GetBounded), 0u);
}

TEST_F(PackStoreTest, ChunksAreNeverDeletedByName) {
  auto pack = raw_pack({{1, sealed(10, 1)}});
  auto refused = store->remove(chunk_key(1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            chunk_key(1) + ": blocks are removed by garbage collection, never by name (" + obj(1) + ")");
  EXPECT_EQ(backend->calls(StorageOp::Delete), 0u);
  ASSERT_TRUE(store->remove(packs::pack_key(pack.name)).ok());
  EXPECT_EQ(backend->calls(StorageOp::Delete), 1u);
}

TEST_F(PackStoreTest, ListingsOfChunksAndOfOtherKeys) {
  auto pack = raw_pack({{1, sealed(10, 1)}, {2, sealed(10, 2)}});
  ctx->learn(obj(1), {pack.name, 100, 10, 262144});  // a second place of the same chunk
  ASSERT_TRUE(*memory->put_if_absent("ledger/a.rec", sealed(1, 0)));

  EXPECT_EQ(*store->list("packs/"), std::vector<std::string>{packs::pack_key(pack.name)});
  EXPECT_FALSE(ctx->store_state("home")->listed_at) << "a listing of packs lists no chunks";

  std::vector<std::string> chunks{chunk_key(1), chunk_key(2)};
  std::sort(chunks.begin(), chunks.end());
  std::vector<std::string> all{chunks[0], chunks[1], "ledger/a.rec", packs::pack_key(pack.name)};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(*store->list(""), all);
  EXPECT_EQ(*store->list("chunks/"), chunks);
  EXPECT_EQ(*store->list("ch"), chunks);
  EXPECT_EQ(*store->list_after("chunks/", chunks[0]), std::vector<std::string>{chunks[1]});
  EXPECT_EQ(*store->list(chunks[1].substr(0, 9)), std::vector<std::string>{chunks[1]});

  // A chunk whose only pack is gone is no longer listed.
  ASSERT_TRUE(memory->remove(packs::pack_key(pack.name)).ok());
  EXPECT_TRUE(store->list("chunks/")->empty());
}

TEST_F(PackStoreTest, BackendFailuresPassThrough) {
  raw_pack({{1, sealed(10, 1)}});
  backend->fail_nth(StorageOp::List, 1, Error("listing down"));
  EXPECT_EQ(store->get(chunk_key(1)).error().message(), "listing down");
  backend->fail_nth(StorageOp::List, 1, Error("listing down"));
  EXPECT_FALSE(store->pack_location(obj(1))) << "a failure locates nothing";
  backend->fail_nth(StorageOp::GetRange, 1, Error("range down"));
  EXPECT_EQ(store->get(chunk_key(1)).error().message(), "range down");
  backend->fail_nth(StorageOp::Exists, 1, Error("exists down"));
  EXPECT_EQ(store->exists(chunk_key(1)).error().message(), "exists down");
  EXPECT_EQ(must_get(chunk_key(1)), sealed(10, 1));
}

std::vector<PackItem> items(std::initializer_list<std::pair<int, size_t>> specs) {
  std::vector<PackItem> out;
  for (auto [i, n] : specs) out.emplace_back(obj(i), sealed(n, i));
  return out;
}

TEST_F(PackStoreTest, PutPackWritesEachNewChunkOnceAndQueuesThePack) {
  auto flags = store->put_pack(items({{1, 100}, {2, 50}, {1, 100}}));
  ASSERT_TRUE(flags.ok()) << flags.error().full();
  EXPECT_EQ(*flags, (std::vector<bool>{true, true, false}));
  auto taken = store->take_new_packs();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_EQ(taken[0].members.size(), 2u);
  EXPECT_EQ(taken[0].members[0].first, obj(1));
  EXPECT_EQ(taken[0].members[1].second, (packs::PackLoc{taken[0].name, 100, 50, 262144}));
  EXPECT_TRUE(store->take_new_packs().empty());
  auto bytes = memory->get(packs::pack_key(taken[0].name)).value();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(hex::encode(crypto::blake3(*bytes)), taken[0].name);
  EXPECT_EQ(must_get(chunk_key(2)), sealed(50, 2));
  std::vector<std::string> keys{chunk_key(1), chunk_key(2)};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(*store->list("chunks/"), keys);

  // Everything held: no pack is written.
  auto puts = backend->calls(StorageOp::PutIfAbsent);
  EXPECT_EQ(*store->put_pack(items({{2, 50}, {1, 100}})), (std::vector<bool>{false, false}));
  EXPECT_EQ(backend->calls(StorageOp::PutIfAbsent), puts);
  EXPECT_TRUE(store->take_new_packs().empty());
}

TEST_F(PackStoreTest, MembersAreGroupedIntoPacksInInputOrder) {
  reopen(64 << 20);
  const size_t mib15 = 15 << 20;
  auto flags = store->put_pack(items({{1, mib15}, {2, mib15}, {3, mib15}, {4, mib15}, {5, mib15}}));
  ASSERT_TRUE(flags.ok()) << flags.error().full();
  auto taken = store->take_new_packs();
  ASSERT_EQ(taken.size(), 2u);
  ASSERT_EQ(taken[0].members.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(taken[0].members[k].first, obj(k + 1));
    EXPECT_EQ(taken[0].members[k].second.offset, k * mib15);
    EXPECT_EQ(taken[0].members[k].second.pack_len, 64u << 20);
  }
  ASSERT_EQ(taken[1].members.size(), 1u);
  EXPECT_EQ(taken[1].members[0].first, obj(5));
  EXPECT_EQ(taken[1].members[0].second.pack_len, 16u << 20);
}

TEST_F(PackStoreTest, PutIfAbsentOfAChunkWritesAgainOnlyWhenItsPackIsGone) {
  ASSERT_TRUE(*store->put_if_absent(chunk_key(1), sealed(10, 1)));
  auto first = store->take_new_packs();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(*store->put_if_absent(chunk_key(1), sealed(10, 1)));
  EXPECT_TRUE(store->take_new_packs().empty());

  ASSERT_TRUE(memory->remove(packs::pack_key(first[0].name)).ok());
  EXPECT_TRUE(*store->put_if_absent(chunk_key(1), sealed(10, 1)));
  auto again = store->take_new_packs();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].name, first[0].name);
  EXPECT_EQ(must_get(chunk_key(1)), sealed(10, 1));
}

TEST_F(PackStoreTest, AChunkWhosePlacesAreNoLongerLiveIsWrittenAgain) {
  class DeadPlaces final : public PlaceSource {
   public:
    std::vector<packs::PackLoc> locs;
    std::vector<packs::PackLoc> places(std::string_view) override { return locs; }
    bool is_live(std::string_view, const packs::PackLoc&) override { return false; }
  };
  auto pack = raw_pack({{1, sealed(10, 1)}}, false);
  auto source = std::make_shared<DeadPlaces>();
  source->locs = {pack.members[0].second};
  ctx->add_place_source(source);
  EXPECT_EQ(must_get(chunk_key(1)), sealed(10, 1)) << "readers still try a place that is not live";
  EXPECT_FALSE(*store->exists(chunk_key(1)));
  EXPECT_EQ(*store->put_pack(items({{1, 10}})), std::vector<bool>{true});
}

TEST_F(PackStoreTest, BuiltPacksAreTakenWholeOrDeclined) {
  auto build = [](std::vector<PackItem> its, uint64_t size) {
    std::vector<packs::Member> ms;
    for (const auto& [o, b] : its) ms.push_back({o, b});
    return packs::build(ms, size);
  };
  auto built = build(items({{1, 100}, {2, 200}}), 1 << 20);
  auto declined = [&](std::string_view name, std::span<const uint8_t> bytes, std::vector<PackMember> members) {
    auto r = store->put_built_pack(name, bytes, members);
    EXPECT_TRUE(r.ok()) << r.error().full();
    return r.ok() && !r->has_value();
  };
  auto members = built.members;
  members[1].second.pack = obj(77);
  EXPECT_TRUE(declined(built.name, built.bytes, members)) << "a member names another pack";
  auto mib = build(items({{3, 300000}}), 1 << 20);
  members = mib.members;
  members[0].second.offset = (1 << 20) - 10;
  EXPECT_TRUE(declined(mib.name, mib.bytes, members)) << "a member ends past the pack";
  EXPECT_TRUE(declined(built.name, std::span(built.bytes).first(1000), built.members)) << "not a size class";
  reopen(64 << 20);
  Bytes huge(256 << 20);
  EXPECT_TRUE(declined(obj(5), huge, {})) << "larger than this store's packs may be";
  EXPECT_EQ(backend->calls(StorageOp::PutIfAbsent), 0u);

  auto taken = store->put_built_pack(built.name, built.bytes, built.members);
  ASSERT_TRUE(taken.ok() && taken->has_value());
  EXPECT_EQ(**taken, (std::vector<bool>{true, true}));
  auto queued = store->take_new_packs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], (NewPack{built.name, built.members}));
  EXPECT_EQ(must_get(chunk_key(2)), sealed(200, 2));

  // A pack with one member already held is declined.
  auto again = build(items({{4, 10}, {1, 100}}), 1 << 20);
  EXPECT_TRUE(declined(again.name, again.bytes, again.members));
  EXPECT_FALSE(*store->exists(chunk_key(4)));
}

TEST_F(PackStoreTest, AFailedWriteKeepsTheEarlierPacks) {
  reopen(262144);
  // 200,000 bytes each: two packs of one member.
  backend->fail_nth(StorageOp::PutIfAbsent, 2, Error("disk full"));
  auto r = store->put_pack(items({{1, 200000}, {2, 200000}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "disk full");
  auto taken = store->take_new_packs();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].members[0].first, obj(1));
  EXPECT_EQ(must_get(chunk_key(1)), sealed(200000, 1));
  EXPECT_FALSE(*store->exists(chunk_key(2)));
}

TEST_F(PackStoreTest, StoresOnOneStorageShareWhatTheyWrite) {
  // Two stores over the same storage, as the engine opens them, written from many threads.
  PackStore second(backend, ctx, ctx->store_state("home"), 1 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      PackStore& s = t % 2 ? second : *store;
      for (int i = 0; i < 20; ++i) {
        auto r = s.put_pack(items({{t * 100 + i, 1000}, {-1, 500}}));
        EXPECT_TRUE(r.ok());
      }
    });
  for (auto& t : threads) t.join();
  size_t members = 0;
  std::set<std::string> objects;
  for (const auto& p : second.take_new_packs())
    for (const auto& [o, l] : p.members) {
      ++members;
      objects.insert(o);
    }
  EXPECT_TRUE(store->take_new_packs().empty());
  EXPECT_EQ(objects.size(), 81u);
  EXPECT_GE(members, 81u) << "a chunk raced by two writers may be written twice";
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 20; ++i) EXPECT_EQ(must_get(chunk_key(t * 100 + i)), sealed(1000, t * 100 + i));
}

}  // namespace
}  // namespace brimlo
