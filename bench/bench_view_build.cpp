// Building the merged ledger view from a store of 100,000 batches: cold (every
// batch opened and applied, then the cache sealed and written) and from the
// cache file (read, opened, decoded and found to fit).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "core/ledger3/envelope.h"
#include "core/ledger3/view_build.h"
#include "core/record/writer.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

constexpr int kDevices = 4;
constexpr uint64_t kBatchesEach = 25'000;
constexpr int kEventsPerBatch = 4;
const record::Id16 kVault{9};
const crypto::SecretKey kLedgerKey(std::array<uint8_t, 32>{1});

// One store holding every device's batches, made once per run: the records
// are sealed and signed for real, then written without the store's fsyncs.
struct Fixture {
  testing::TempDir dir;
  std::unique_ptr<ledger3::LedgerStore> store;
  ledger3::NoRoles roles;

  Fixture() {
    store = std::make_unique<ledger3::LedgerStore>(std::move(ledger3::LedgerStore::open(dir.path() / "ledger", kVault)).value());
    for (int d = 0; d < kDevices; ++d) {
      const crypto::SigningKey key = crypto::SigningKey::generate();
      const record::Id16 id = ledger3::device_bin_for(key.verifying_key());
      crypto::Hash32 prev{};
      for (uint64_t seq = 1; seq <= kBatchesEach; ++seq) {
        ledger3::Batch b;
        b.device = id;
        b.seq = seq;
        b.prev = prev;
        b.clock = seq;
        b.time_utc = 1'700'000'000 + static_cast<int64_t>(seq);
        for (int e = 0; e < kEventsPerBatch; ++e) {
          crypto::Hash32 pack{};
          pack[0] = static_cast<uint8_t>(d);
          std::memcpy(pack.data() + 1, &seq, 8);
          pack[9] = static_cast<uint8_t>(e);
          b.events.push_back(ledger3::Event{ledger3::PackStored{e % 2 ? "home" : "cloud", pack, 2, record::Id16{5}, seq}}.to_raw());
        }
        ledger3::Header h;
        h.key_id = "ledger@0";
        h.vault = kVault;
        h.device = id;
        h.seq = seq;
        auto rec = ledger3::LedgerRecord::seal_raw(h, kLedgerKey, *record::RecordWriter::compress(*b.to_compact()), key);
        const auto path = store->batch_path(id, seq);
        std::filesystem::create_directories(path.parent_path());
        const auto bytes = rec->encode();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        prev = rec->hash;
      }
      ledger::Head head;
      head.seq = kBatchesEach;
      store->set_head(id, head);
    }
    (void)store->save_heads();
  }

  ledger3::ViewCacheFile file() const {
    return {store->dir() / "view.rec", ledger3::view_cache_key(crypto::SecretKey(std::array<uint8_t, 32>{2})),
            ledger3::view_cache_aad("vault", "device"), "context"};
  }
  uint64_t build(std::optional<ledger3::ViewCache>& cache) const {
    ledger3::ViewInputs in{[](const std::string&) { return std::optional<crypto::SecretKey>(kLedgerKey.clone()); },
                           [](const record::Id16&, const std::string&) { return std::optional(ledger3::EventScope::vault()); },
                           roles};
    return ledger3::refresh_view(*store, cache, file(), in).value();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ViewBuildCold(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(f.file().path);
    std::optional<ledger3::ViewCache> cache;
    state.ResumeTiming();
    const uint64_t applied = f.build(cache);
    if (applied != kDevices * kBatchesEach) state.SkipWithError("not every batch was applied");
    benchmark::DoNotOptimize(cache->view.packs.size());
  }
  state.SetItemsProcessed(state.iterations() * kDevices * static_cast<int64_t>(kBatchesEach));
}
BENCHMARK(BM_ViewBuildCold)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ViewBuildFromCache(benchmark::State& state) {
  Fixture& f = fixture();
  std::optional<ledger3::ViewCache> warm;
  f.build(warm);
  for (auto _ : state) {
    std::optional<ledger3::ViewCache> cache;
    if (f.build(cache) != 0) state.SkipWithError("the cache was not used");
    benchmark::DoNotOptimize(cache->view.packs.size());
  }
  state.counters["cache_bytes"] = static_cast<double>(std::filesystem::file_size(f.file().path));
  state.counters["packs"] = static_cast<double>(warm->view.packs.size());
}
BENCHMARK(BM_ViewBuildFromCache)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
