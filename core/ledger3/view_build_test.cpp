#include "core/ledger3/view_build.h"

#include <random>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/ledger3/checkpoint.h"
#include "core/ledger3/envelope.h"
#include "core/util.h"
#include "tests/support/ledger3_devices.h"
#include "tests/support/ledger3_views.h"
#include "tests/support/record_fakes.h"

namespace brimlo::ledger3 {
namespace {

namespace fs = std::filesystem;
using testing::id16;
using testing::LedgerDevice;
using testing::test_ledger_key;

const Id16 kVault = id16(9);
const Id16 kF = id16(0xF1);

KeyLookup all_keys() {
  return [](const std::string&) { return std::optional<crypto::SecretKey>(test_ledger_key().clone()); };
}

std::optional<EventScope> scope_of(const Id16&, const std::string& key_id) { return EventScope::of_key_id(key_id); }

std::string content(LedgerView v) {
  v.events_refused = v.events_unknown = v.spare_count = 0;
  return testing::canonical(v);
}

std::vector<RawEvent> random_events(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const char* storages[] = {"home", "cloud"};
  std::vector<RawEvent> out;
  for (int i = 0, n = 1 + pick(3); i < n; ++i) {
    const Hash32 pack = testing::h32(static_cast<uint8_t>(1 + pick(3)));
    const std::string storage = storages[pick(2)];
    switch (pick(5)) {
      case 0:
      case 1: out.push_back(Event{PackStored{storage, pack, 1, pick(3) ? kF : Id16{}, 1}}.to_raw()); break;
      case 2: out.push_back(Event{PackVerified{{storage, pack}}}.to_raw()); break;
      case 3: out.push_back(Event{PackDropped{{storage, pack}}}.to_raw()); break;
      default: out.push_back(Event{DeviceEnrolled{fmt::format("n{}", pick(3))}}.to_raw()); break;
    }
  }
  return out;
}

// Two devices of the vault and a member writing through a shared folder's
// ledger, all taken in by an observer whose view is built from its store.
struct World {
  LedgerDevice a{1, kVault}, b{2, kVault}, member{3, kVault}, observer{4, kVault};
  std::vector<SignedRecord> records;  // every batch written, in writing order
  NoRoles roles;

  SignedRecord append(LedgerDevice& d, std::mt19937& rng) {
    const bool shared = &d == &member;
    const std::string key_id = shared ? "share-ledger:" + record::hex16(kF) + "@0" : "ledger@0";
    auto r = d.store().append_own(d.id(), random_events(rng), {}, 1 + rng() % 6, test_ledger_key(), key_id,
                                  shared ? kF : Id16{}, d.signing_key());
    EXPECT_TRUE(r.ok()) << r.error().full();
    records.push_back(*r);
    return std::move(r).value();
  }

  // Each vault device's ledger reaches the observer from a checkpoint at a
  // random seq (0: none) and the batches after it.
  void fill(std::mt19937& rng) {
    for (LedgerDevice* d : {&a, &b, &member}) {
      std::vector<SignedRecord> mine;
      for (int i = 0, n = 2 + static_cast<int>(rng() % 4); i < n; ++i) mine.push_back(append(*d, rng));
      const uint64_t cut = d == &member ? 0 : rng() % (mine.size() + 1);
      if (cut > 0) {
        auto view = d->store().contribution(d->id(), cut, all_keys());
        ASSERT_TRUE(view.ok()) << view.error().full();
        auto parts = d->store().seal_checkpoint(d->id(), cut, *view, test_ledger_key(), "ledger@0", d->signing_key());
        ASSERT_TRUE(parts.ok()) << parts.error().full();
        std::vector<record::NamedPart> named;
        for (const auto& p : *parts) named.emplace_back(envelope::storage_name(p), p.encode());
        auto accepted = Checkpoint::accept(named, kVault, d->trust(), test_ledger_key());
        ASSERT_TRUE(accepted.ok()) << accepted.error().full();
        ASSERT_EQ(observer.store().ingest_checkpoint(accepted->parts, accepted->checkpoint).value(),
                  IngestOutcome::Adopted);
      }
      for (size_t i = cut; i < mine.size(); ++i) ASSERT_EQ(observer.take(*d, mine[i]), IngestOutcome::Adopted);
    }
  }

  // Every batch up to the observer's heads applied under its scope.
  LedgerView reference() {
    LedgerView v;
    for (const auto& rec : records)
      if (rec.seq <= observer.store().head(rec.device).seq)
        store::apply_record(v, rec, {}, all_keys(), scope_of, roles);
    return v;
  }

  ViewCacheFile file(const Id16& device) const {
    crypto::SecretKey master(std::array<uint8_t, 32>{1, 2, 3});
    return {observer.dir() / "ledger" / "view.rec", view_cache_key(master),
            view_cache_aad(record::hex16(kVault), record::hex16(device)), "context"};
  }
  uint64_t refresh(std::optional<ViewCache>& cache) {
    auto applied = refresh_view(observer.store(), cache, file(observer.id()), {all_keys(), scope_of, roles});
    EXPECT_TRUE(applied.ok()) << applied.error().full();
    return applied.ok() ? *applied : 0;
  }
};

TEST(LedgerViewBuild, FromCheckpointsAndBatchesCachedAcrossReopens) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    World w;
    std::mt19937 rng(seed);
    ASSERT_NO_FATAL_FAILURE(w.fill(rng));

    // A batch file absent at the first build is applied once it appears.
    const fs::path gap = w.observer.store().batch_path(w.member.id(), 2);
    const auto gap_record = LedgerStore::read_record(gap).value();
    ASSERT_TRUE(gap_record);
    fs::remove(gap);
    std::optional<ViewCache> cache;
    const uint64_t first = w.refresh(cache);
    EXPECT_GT(first, 0u);
    EXPECT_EQ(cache->missing.at(w.member.id()), std::set<uint64_t>{2});
    ASSERT_TRUE(LedgerStore::write_record(gap, *gap_record).ok());
    EXPECT_EQ(w.refresh(cache), 1u);
    EXPECT_TRUE(cache->missing.empty());

    const LedgerView reference = w.reference();
    EXPECT_EQ(content(cache->view), content(reference));
    const LedgerStore& store = w.observer.store();
    EXPECT_EQ(content(store.finish(cache->view)), content(store.finish(reference)));
    EXPECT_FALSE(cache->view.finished);

    // Reopened, the cache file is used as it is: nothing is applied, and
    // with nothing applied nothing is written.
    w.observer.reopen();
    std::optional<ViewCache> reopened;
    EXPECT_EQ(w.refresh(reopened), 0u);
    EXPECT_EQ(reopened->view, cache->view);
    fs::remove(w.file(w.observer.id()).path);
    EXPECT_EQ(w.refresh(reopened), 0u);
    EXPECT_FALSE(fs::exists(w.file(w.observer.id()).path));

    // New batches extend it.
    ASSERT_EQ(w.observer.take(w.a, w.append(w.a, rng)), IngestOutcome::Adopted);
    EXPECT_EQ(w.refresh(reopened), 1u);
    EXPECT_EQ(content(reopened->view), content(w.reference()));

    // A rollback of the store makes the cache unfit: it is rebuilt.
    ledger::Head h = w.observer.store().head(w.member.id());
    h.seq -= 1;
    h.hash = hex::encode(w.observer.store().hash_at(w.member.id(), h.seq)->value());
    w.observer.store().set_head(w.member.id(), h);
    ASSERT_TRUE(w.observer.store().save_heads().ok());
    w.observer.reopen();
    std::optional<ViewCache> rolled;
    EXPECT_GT(w.refresh(rolled), 1u);
    EXPECT_EQ(rolled->heads.at(w.member.id()), h.seq);
    EXPECT_EQ(content(rolled->view), content(w.reference()));
  }
}

TEST(LedgerViewBuild, ForeignOrOutdatedCachesAreRebuilt) {
  World w;
  std::mt19937 rng(11);
  ASSERT_NO_FATAL_FAILURE(w.fill(rng));
  std::optional<ViewCache> cache;
  const uint64_t all = w.refresh(cache);
  const fs::path path = w.file(w.observer.id()).path;

  // Copied from another device of the vault: it does not open here.
  const ViewCacheFile theirs = w.file(w.a.id());
  auto sealed = cache->seal(theirs.key, theirs.aad);
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(ViewCache::open(*sealed, theirs.key, theirs.aad).ok());
  EXPECT_FALSE(ViewCache::open(*sealed, theirs.key, w.file(w.observer.id()).aad).ok());
  ASSERT_TRUE(util::write_atomic(path, *sealed).ok());
  std::optional<ViewCache> fresh;
  EXPECT_EQ(w.refresh(fresh), all);

  // Another version or another context is ignored.
  for (auto change : {+[](ViewCache& c) { c.version = 2; }, +[](ViewCache& c) { c.context = "other"; }}) {
    ViewCache copy = *cache;
    change(copy);
    ASSERT_TRUE(util::write_atomic(path, *copy.seal(w.file(w.observer.id()).key, w.file(w.observer.id()).aad)).ok());
    std::optional<ViewCache> again;
    EXPECT_EQ(w.refresh(again), all);
    EXPECT_EQ(again->version, 1u);
    EXPECT_EQ(again->context, "context");
  }

  // Damaged bytes are no cache at all.
  ASSERT_TRUE(util::write_atomic(path, std::string_view("not a cache")).ok());
  std::optional<ViewCache> damaged;
  EXPECT_EQ(w.refresh(damaged), all);
}

TEST(LedgerViewBuild, CacheFitsOnlyAStoreThatHoldsAsMuch) {
  World w;
  ViewCache c = ViewCache::fresh("x");
  EXPECT_TRUE(w.observer.store().cache_fits(c));
  c.heads[id16(0x42)] = 0;
  EXPECT_TRUE(w.observer.store().cache_fits(c));
  c.heads[id16(0x42)] = 1;
  EXPECT_FALSE(w.observer.store().cache_fits(c));
}

}  // namespace
}  // namespace brimlo::ledger3
