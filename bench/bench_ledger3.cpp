// Ledger store throughput: own batches appended (sealed, signed, written) and
// another device's batches taken in (checked, opened, written), per second.
// Each batch costs one atomic record write and one heads.json rewrite.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/ledger3/store.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

struct Device {
  std::shared_ptr<const crypto::SigningKey> key = std::make_shared<crypto::SigningKey>(crypto::SigningKey::generate());
  record::Id16 id = ledger3::device_bin_for(key->verifying_key());
};

const record::Id16 kVault{9};
const crypto::SecretKey kLedgerKey(std::array<uint8_t, 32>{1});

ledger3::LedgerStore open_store(const std::filesystem::path& dir) {
  return std::move(ledger3::LedgerStore::open(dir, kVault)).value();
}

std::vector<ledger3::RawEvent> events(size_t n) {
  std::vector<ledger3::RawEvent> out;
  for (size_t i = 0; i < n; ++i) {
    crypto::Hash32 pack{};
    pack[0] = static_cast<uint8_t>(i);
    out.push_back(ledger3::Event{ledger3::PackStored{"home", pack, 2, {}, i}}.to_raw());
  }
  return out;
}

void BM_AppendOwn(benchmark::State& state) {
  Device a;
  testing::TempDir dir;
  auto store = open_store(dir.path());
  uint64_t clock = 0;
  for (auto _ : state) {
    auto r = store.append_own(a.id, events(static_cast<size_t>(state.range(0))), {}, ++clock, kLedgerKey,
                              "ledger@0", record::kZeroId, *a.key);
    if (!r.ok()) state.SkipWithError(r.error().full().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendOwn)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_IngestInOrder(benchmark::State& state) {
  Device a;
  testing::TempDir src;
  auto writer = open_store(src.path());
  std::vector<record::SignedRecord> records;
  for (uint64_t i = 1; i <= 64; ++i)
    records.push_back(*writer.append_own(a.id, events(static_cast<size_t>(state.range(0))), {}, i, kLedgerKey,
                                         "ledger@0", record::kZeroId, *a.key));
  const ledger3::OneSigner trust(a.key->verifying_key(), a.id);
  testing::TempDir dst;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = open_store(dst.path() / std::to_string(++round));
    state.ResumeTiming();
    for (const auto& r : records) {
      auto o = store.ingest_inner(std::nullopt, r, trust, &kLedgerKey, UINT64_MAX, false);
      if (!o.ok() || *o != ledger3::IngestOutcome::Adopted) state.SkipWithError("not adopted");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}
BENCHMARK(BM_IngestInOrder)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
