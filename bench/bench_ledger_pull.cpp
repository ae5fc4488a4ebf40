// Pulling 100,000 batches of three devices from a storage into an empty local
// store (each listed, read, checked, opened and written), then building the
// merged view from it. Besides time it reports the process's peak resident
// size (`peak_rss_MiB`). The pull reads the storage's batches through the
// ledger store directly, as a device does when it rebuilds its ledger.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/memory.h"
#include "core/ledger3/envelope.h"
#include "core/ledger3/view_build.h"
#include "core/record/writer.h"
#include "tests/support/memory_storage.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

constexpr int kDevices = 3;
constexpr uint64_t kBatches = 100'000;
constexpr int kEventsPerBatch = 4;
const record::Id16 kVault{9};
const crypto::SecretKey kLedgerKey(std::array<uint8_t, 32>{1});

struct Device {
  crypto::SigningKey key = crypto::SigningKey::generate();
  record::Id16 id = ledger3::device_bin_for(key.verifying_key());
  ledger3::OneSigner trust{key.verifying_key(), id};
};

// The storage with every device's batches, sealed and signed for real, made once.
struct Fixture {
  std::vector<std::unique_ptr<Device>> devices;
  testing::MemoryStorage storage{"cloud"};

  Fixture() {
    for (int d = 0; d < kDevices; ++d) devices.push_back(std::make_unique<Device>());
    std::vector<crypto::Hash32> prev(kDevices);
    for (uint64_t n = 0; n < kBatches; ++n) {
      const int d = static_cast<int>(n % kDevices);
      const uint64_t seq = n / kDevices + 1;
      ledger3::Batch b;
      b.device = devices[d]->id;
      b.seq = seq;
      b.prev = prev[d];
      b.clock = n + 1;
      b.time_utc = 1'700'000'000 + static_cast<int64_t>(n);
      for (int e = 0; e < kEventsPerBatch; ++e) {
        crypto::Hash32 pack{};
        pack[0] = static_cast<uint8_t>(d);
        std::memcpy(pack.data() + 1, &seq, 8);
        pack[9] = static_cast<uint8_t>(e);
        b.events.push_back(
            ledger3::Event{ledger3::PackStored{e % 2 ? "home" : "cloud", pack, 2, record::Id16{5}, seq}}.to_raw());
      }
      ledger3::Header h;
      h.key_id = "ledger@0";
      h.vault = kVault;
      h.device = b.device;
      h.seq = seq;
      auto rec = ledger3::LedgerRecord::seal_raw(h, kLedgerKey, *record::RecordWriter::compress(*b.to_compact()),
                                                 devices[d]->key);
      (void)storage.put_if_absent(ledger3::envelope::storage_name(*rec), rec->encode());
      prev[d] = rec->hash;
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PullAndViewBuild(benchmark::State& state) {
  Fixture& f = fixture();
  ledger3::NoRoles roles;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    auto store = std::move(ledger3::LedgerStore::open(dir.path() / "ledger", kVault)).value();
    state.ResumeTiming();
    uint64_t taken = 0;
    for (const auto& device : f.devices) {
      const std::string prefix = "ledger/" + record::hex16(device->id) + "/";
      const std::vector<std::string> names = f.storage.list(prefix).value();
      for (const std::string& name : names) {
        auto bytes = f.storage.get_bounded(name, 34'603'008).value();
        auto rec = record::SignedRecord::decode(*bytes);
        auto outcome = store.ingest_inner(name, rec.value(), device->trust, &kLedgerKey, UINT64_MAX, false);
        taken += outcome.ok() && *outcome == ledger3::IngestOutcome::Adopted;
      }
    }
    std::optional<ledger3::ViewCache> cache;
    ledger3::ViewInputs in{[](const std::string&) { return std::optional<crypto::SecretKey>(kLedgerKey.clone()); },
                           [](const record::Id16&, const std::string&) {
                             return std::optional(ledger3::EventScope::vault());
                           },
                           roles};
    ledger3::ViewCacheFile file{store.dir() / "view.rec",
                                ledger3::view_cache_key(crypto::SecretKey(std::array<uint8_t, 32>{2})),
                                ledger3::view_cache_aad("vault", "device"), "context"};
    const uint64_t applied = ledger3::refresh_view(store, cache, file, in).value();
    if (taken != kBatches || applied != kBatches) state.SkipWithError("not every batch was pulled and applied");
    benchmark::DoNotOptimize(cache->view.packs.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBatches));
  state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
}
BENCHMARK(BM_PullAndViewBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
