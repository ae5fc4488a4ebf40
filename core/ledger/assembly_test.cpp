#include "core/ledger/assembly.h"

#include <gtest/gtest.h>

#include "tests/support/ledger_fixtures.h"
#include "tests/support/tempdir.h"

namespace brimlo::ledger {
namespace {

namespace fs = std::filesystem;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kR = "cccccccccccccccccccccccccccccccc";

Id id(std::string_view s) { return Id::from_text_unchecked(std::string(s)); }

// A device directory with a store of batch and checkpoint files, and the engine's hooks.
struct Fixture {
  testing::TempDir home;
  fs::path dir = home.path() / "state" / "f2-ledger";
  crypto::SecretKey key = crypto::SecretKey(std::array<uint8_t, 32>{7});
  crypto::SecretKey replica_key = crypto::SecretKey(std::array<uint8_t, 32>{8});
  crypto::SecretKey cache_key = crypto::SecretKey(std::array<uint8_t, 32>{9});
  std::map<std::string, uint64_t> cutoffs;
  bool holds_key = true;

  Fixture() { fs::create_directories(home.path() / "ledger"); }

  ViewHooks hooks() {
    return {[this](std::string_view key_id) -> std::optional<crypto::SecretKey> {
              if (key_id == "ledger" && holds_key) return key.clone();
              if (key_id == "replica") return replica_key.clone();
              return std::nullopt;
            },
            [this](const std::string& d) -> std::optional<uint64_t> {
              auto it = cutoffs.find(d);
              return it == cutoffs.end() ? std::nullopt : std::optional<uint64_t>(it->second);
            },
            [](const std::string& d, std::string_view key_id) -> std::optional<EventScope> {
              if (key_id == "ledger" && d != kR) return EventScope::vault_wide();
              if (key_id == "replica" && d == kR) return EventScope::replica();
              return std::nullopt;
            }};
  }
  void heads(const std::string& json_text) { home.write("state/f2-ledger/heads.json", json_text); }
  void batch(const std::string& device, uint64_t seq, uint64_t lamport, std::vector<Event> events,
             std::string_view key_id = "ledger") {
    Batch b{id(device), seq, std::nullopt, lamport, static_cast<int64_t>(lamport), std::move(events), {}};
    const auto& k = key_id == "replica" ? replica_key : key;
    home.write(fmt::format("state/f2-ledger/{}/{:016}.json", device, seq), testing::seal_batch(b, k, key_id));
  }
  LedgerStore store() { return *LedgerStore::open(dir); }
  ViewAssembly::Request request(const LedgerStore& s, std::vector<Event> pending = {}) {
    auto h = hooks();
    return {home.path(), &cache_key, crypto::aad_for_format(3, "ledger-view-cache", {crypto::as_bytes("vault")}),
            view_context(s, h, ContextInputs{}), kA, 41, std::move(pending)};
  }
};

std::string head(const std::string& device, uint64_t seq, std::string_view extra = "") {
  return fmt::format(R"("{}":{{"seq":{},"forked":false{}}})", device, seq, extra);
}

ChunkStored stored(std::string_view chunk, std::string_view storage) {
  return ChunkStored{id("f"), id(chunk), "obj", std::string(storage), 1, std::nullopt};
}

TEST(LedgerAssembly, FixtureStoreAssemblesCachesAndReloads) {
  Fixture fx;
  fx.batch(kA, 1, 1, {DeviceEnrolled{"a"}, FolderAdded{id("f")}});
  fx.batch(kA, 2, 3, {stored("c1", "s")});
  LedgerView at_checkpoint;
  at_checkpoint.apply(Batch{id(kB), 2, std::nullopt, 2, 2, {DeviceEnrolled{"b"}, stored("c2", "s")}, {}});
  at_checkpoint.apply(Batch{id(kA), 9, std::nullopt, 2, 2, {DeviceEnrolled{"not b's to say"}}, {}});
  fx.home.write("state/f2-ledger/" + kB + "/checkpoint-0000000000000002.json",
                testing::seal_checkpoint(kB, 2, "hh", at_checkpoint, fx.key));
  fx.batch(kB, 3, 4, {stored("c3", "s")});
  fx.heads("{\"heads\":{" + head(kA, 2) + "," +
           head(kB, 3, R"(,"base":{"seq":2,"key_id":"ledger","head_hash":"hh"})") + "}}");

  LedgerStore store = fx.store();
  ViewAssembly assembly;
  auto view = assembly.view(store, fx.hooks(), fx.request(store));
  ASSERT_TRUE(view.ok()) << view.error().full();
  EXPECT_EQ(view->devices, (std::map<Id, std::string>{{id(kA), "a"}, {id(kB), "b"}}));
  EXPECT_EQ(view->chunks.size(), 3u);
  EXPECT_EQ(view->batches, 2u + 2u + 1u);  // the checkpoint's own count, then batches
  EXPECT_EQ(assembly.cache()->applied, (std::map<std::string, uint64_t>{{kA, 2}, {kB, 3}}));
  EXPECT_EQ(assembly.cache()->bases, (std::map<std::string, uint64_t>{{kB, 2}}));
  ASSERT_TRUE(fs::exists(fx.home.path() / "ledger" / "view.enc"));

  // A fresh engine reads the sealed cache instead of the batch files.
  fs::remove_all(fx.dir / kA);
  ViewAssembly again;
  auto reloaded = again.view(store, fx.hooks(), fx.request(store));
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(*reloaded, *view);

  // Pending events show as this device's next batch.
  auto pending = again.view(store, fx.hooks(), fx.request(store, {FolderAdded{id("g")}}));
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->folders.contains(id("g")));
  EXPECT_EQ(pending->max_lamport, 42u);
  EXPECT_FALSE(again.cache()->raw.folders.contains(id("g")));
}

TEST(LedgerAssembly, GapsAreRecordedAndFilledLater) {
  Fixture fx;
  for (uint64_t seq : {1, 2, 4, 5}) fx.batch(kA, seq, seq, {stored(fmt::format("c{}", seq), "s")});
  fx.heads("{\"heads\":{" + head(kA, 5) + "}}");
  LedgerStore store = fx.store();
  ViewCache cache = ViewCache::fresh("ctx");
  auto hooks = fx.hooks();
  EXPECT_EQ(*update_view_scoped(store, cache, hooks), 4u);
  EXPECT_EQ(cache.gaps, (std::map<std::string, std::set<uint64_t>>{{kA, {3}}}));
  EXPECT_EQ(cache.applied.at(kA), 5u);
  EXPECT_EQ(*update_view_scoped(store, cache, hooks), 0u);
  fx.batch(kA, 3, 3, {stored("c3", "s")});
  EXPECT_EQ(*update_view_scoped(store, cache, hooks), 1u);
  EXPECT_TRUE(cache.gaps.empty());
  EXPECT_EQ(cache.raw.chunks.size(), 5u);
  auto text = cache.to_text();
  EXPECT_EQ(*ViewCache::parse(text), cache);
}

TEST(LedgerAssembly, CutoffsDroppedBatchesAndScopes) {
  Fixture fx;
  for (uint64_t seq = 1; seq <= 9; ++seq) fx.batch(kA, seq, seq, {stored(fmt::format("c{}", seq), "s")});
  fx.batch(kR, 1, 1, {FolderAdded{id("x")}, DeviceEnrolled{"replica"}}, "replica");
  fx.batch(kB, 11, 1, {stored("b11", "s")});
  fx.batch(kB, 12, 1, {stored("b12", "s")});
  fx.heads("{\"heads\":{" + head(kA, 9, R"(,"base":{"seq":8,"key_id":"ledger","head_hash":"h"})") + "," +
           head(kB, 12, R"(,"dropped":10)") + "," + head(kR, 1) + "}}");
  fx.cutoffs[kA] = 7;
  LedgerStore store = fx.store();
  ViewCache cache = ViewCache::fresh("ctx");
  ASSERT_TRUE(update_view_scoped(store, cache, fx.hooks()).ok());
  EXPECT_TRUE(cache.bases.empty());  // the base lies beyond the cut-off
  EXPECT_TRUE(cache.raw.chunks.contains({id("f"), id("c7")}));
  EXPECT_FALSE(cache.raw.chunks.contains({id("f"), id("c8")}));
  EXPECT_TRUE(cache.raw.chunks.contains({id("f"), id("b11")}));
  EXPECT_TRUE(cache.gaps.empty());  // 1..10 of kB are dropped, not missing
  EXPECT_EQ(cache.raw.events_refused, 1u);
  EXPECT_EQ(cache.raw.devices.at(id(kR)), "replica");
}

TEST(LedgerAssembly, FinishingTheView) {
  Fixture fx;
  fx.heads("{\"heads\":{" + head(kA, 0) + "," + fmt::format(R"("{}":{{"seq":0,"forked":true}})", kB) + "}}");
  LedgerStore store = fx.store();
  LedgerView v;
  v.apply(Batch{id(kA), 1, std::nullopt, 5, 0, {stored("c5", "old"), stored("c5", "kept")}, {}});
  v.apply(Batch{id(kA), 2, std::nullopt, 6, 0, {stored("c6", "old")}, {}});
  v.apply(Batch{id(kB), 1, std::nullopt, 5, 0, {StorageRetired{"old"}, ChunkDropped{id("f"), id("c5"), "obj", "kept"}}, {}});
  LedgerView done = finish_owned(store, v);
  EXPECT_TRUE(done.chunks.at({id("f"), id("c5")}).storages.empty());
  EXPECT_TRUE(done.chunks.at({id("f"), id("c6")}).storages.contains("old"));
  EXPECT_EQ(done.forked, std::set<Id>{id(kB)});
}

TEST(LedgerAssembly, ContextAndFailures) {
  Fixture fx;
  fx.heads("{\"heads\":{" + head(kA, 2) + "}}");
  LedgerStore store = fx.store();
  auto hooks = fx.hooks();
  const std::string with_key = view_context(store, hooks, ContextInputs{});
  fx.holds_key = false;
  EXPECT_NE(view_context(store, hooks, ContextInputs{}), with_key);
  fx.holds_key = true;
  EXPECT_EQ(with_key.size(), 64u);

  // A batch file that does not parse fails the request and the cache starts over.
  fx.batch(kA, 1, 1, {FolderAdded{id("f")}});
  fx.home.write("state/f2-ledger/" + kA + "/0000000000000002.json", "{");
  ViewAssembly assembly;
  auto failed = assembly.view(store, hooks, fx.request(store));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("parse "));
  EXPECT_FALSE(assembly.cache());
  fx.batch(kA, 2, 2, {});
  auto view = assembly.view(store, hooks, fx.request(store));
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->batches, 2u);  // not counted twice
}

TEST(LedgerAssembly, DamagedHeadWithHugeSeqStaysBounded) {
  Fixture fx;
  fx.batch(kA, 1, 1, {FolderAdded{id("f")}});
  fx.batch(kA, 200000, 2, {FolderAdded{id("g")}});
  fx.heads("{\"heads\":{" + head(kA, UINT64_MAX) + R"(,"../x":{"seq":5,"forked":false}}})");
  LedgerStore store = fx.store();
  ViewCache cache = ViewCache::fresh("ctx");
  auto count = update_view_scoped(store, cache, fx.hooks());
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(cache.raw.folders, (std::set<Id>{id("f"), id("g")}));
  EXPECT_EQ(cache.gaps.at(kA).size(), 65536u);
  EXPECT_FALSE(cache.applied.contains("../x"));
}

}  // namespace
}  // namespace brimlo::ledger
