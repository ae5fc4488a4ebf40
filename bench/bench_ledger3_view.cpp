// The merged ledger view at vault scale: applying the batches that store N
// packs on P storages each (N x P pack locations), encoding that view and
// decoding it again. Besides time, each benchmark reports the heap the view
// holds (`view_MiB`, bytes in use by malloc after minus before) and the
// process's peak resident size so far (`peak_rss_MiB`).
//
//   bench_ledger3_view --benchmark_filter='/1000000/10'   the full size
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <optional>

#include "bench/memory.h"
#include "core/ledger3/view.h"
#include "core/record/compact.h"

namespace {

using namespace brimlo;
using namespace brimlo::ledger3;

double heap_mib() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

Hash32 pack_id(uint64_t i) {
  Hash32 h{};
  // Spread like real hashes: the lookups must not rely on sequential ids.
  uint64_t x = i * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t b = 0; b < 32; ++b) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    h[b] = static_cast<uint8_t>(x >> 56);
  }
  return h;
}

constexpr size_t kEventsPerBatch = 65536;

// The batches of three devices storing every pack on every storage, made one
// at a time so that the input never costs more memory than one batch.
class Workload {
 public:
  Workload(uint64_t packs, uint64_t places) : packs_(packs), places_(places) {}
  uint64_t events() const { return packs_ * places_; }

  // The next batch, or none after the last one.
  std::optional<Batch> next() {
    if (done_ >= events()) return std::nullopt;
    Batch b;
    b.device.fill(static_cast<uint8_t>(1 + seq_ % 3));
    b.seq = ++seq_;
    b.clock = seq_;
    b.time_utc = 1700000000 + static_cast<int64_t>(seq_);
    const uint64_t n = std::min<uint64_t>(kEventsPerBatch, events() - done_);
    b.events.reserve(n);
    Id16 folder{};
    folder.fill(7);
    for (uint64_t i = 0; i < n; ++i, ++done_) {
      const uint64_t pack = done_ / places_, storage = done_ % places_;
      b.events.push_back(Event{PackStored{storage_names_[storage % 16], pack_id(pack), 3, folder, pack}}.to_raw());
    }
    return b;
  }

 private:
  uint64_t packs_, places_;
  uint64_t done_ = 0, seq_ = 0;
  const std::string storage_names_[16] = {"home", "cloud", "s3-eu", "s3-us", "disk-a", "disk-b", "nas", "office",
                                          "b2", "gcs", "azure", "r2", "wasabi", "usb", "vault", "spare"};
};

LedgerView build(uint64_t packs, uint64_t places) {
  LedgerView v;
  Workload work(packs, places);
  while (auto b = work.next()) v.apply_scoped_with(*b, EventScope::vault(), NoRoles{});
  return v;
}

void report(benchmark::State& state, double view_mib, uint64_t bytes = 0) {
  state.counters["view_MiB"] = view_mib;
  state.counters["peak_rss_MiB"] = bench::peak_rss_mib();
  if (bytes) state.counters["encoded_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["locations"] = static_cast<double>(state.range(0) * state.range(1));
}

void BM_ViewApply(benchmark::State& state) {
  const auto packs = static_cast<uint64_t>(state.range(0)), places = static_cast<uint64_t>(state.range(1));
  double view_mib = 0;
  for (auto _ : state) {
    const double before = heap_mib();
    std::chrono::duration<double> spent{0};
    {
      LedgerView v;
      Workload work(packs, places);
      while (auto b = work.next()) {
        auto start = std::chrono::steady_clock::now();
        v.apply_scoped_with(*b, EventScope::vault(), NoRoles{});
        spent += std::chrono::steady_clock::now() - start;
      }
      view_mib = heap_mib() - before;
      benchmark::DoNotOptimize(v.packs.size());
    }
    state.SetIterationTime(spent.count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packs * places));
  report(state, view_mib);
}

void BM_ViewEncode(benchmark::State& state) {
  const double before = heap_mib();
  const LedgerView v = build(static_cast<uint64_t>(state.range(0)), static_cast<uint64_t>(state.range(1)));
  const double view_mib = heap_mib() - before;
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = v.to_compact();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  report(state, view_mib, bytes);
}

void BM_ViewDecode(benchmark::State& state) {
  std::vector<uint8_t> bytes =
      build(static_cast<uint64_t>(state.range(0)), static_cast<uint64_t>(state.range(1))).to_compact();
  double view_mib = 0;
  for (auto _ : state) {
    const double before = heap_mib();
    compact::Reader r(bytes);
    auto v = LedgerView::decode(r);
    if (!v.ok()) state.SkipWithError(v.error().full().c_str());
    view_mib = heap_mib() - before;
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  report(state, view_mib, bytes.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({10000, 10})->Args({1000000, 3})->Args({1000000, 10})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ViewApply)->Apply(sizes)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ViewEncode)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_ViewDecode)->Apply(sizes)->Iterations(1);

}  // namespace
