// Read-back verification of stored packs, as automatic verification does it:
// packs of a generated local-dir storage read on one lane of N readers,
// hashed on the checker threads and consumed in order. Reports MB/s by
// reader count and the peak resident size, which the runner's in-flight cap
// bounds whatever the pack count.
#include <benchmark/benchmark.h>

#include <random>

#include "bench/memory.h"
#include "core/crypto.h"
#include "core/hex.h"
#include "core/packs.h"
#include "core/parverify_run.h"
#include "core/storage_local.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

constexpr uint64_t kPack = 4 << 20;  // size class 1
constexpr int kPacks = 64;           // 256 MiB in all

struct Corpus {
  testing::TempDir dir;
  std::unique_ptr<Storage> storage;
  std::vector<crypto::Hash32> packs;

  Corpus() {
    storage = std::move(LocalDirStorage::make("nas", dir.path() / "nas")).value();
    std::mt19937_64 rng(44);
    std::vector<uint8_t> bytes(kPack);
    for (int i = 0; i < kPacks; ++i) {
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      const crypto::Hash32 h = crypto::blake3(bytes);
      (void)storage->put_if_absent(packs::pack_key(hex::encode(h)), bytes);
      packs.push_back(h);
    }
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_VerifyPacks(benchmark::State& state) {
  Corpus& c = corpus();
  const auto readers = static_cast<uint32_t>(state.range(0));
  std::vector<parverify::Job> jobs;
  for (size_t i = 0; i < c.packs.size(); ++i) jobs.push_back({i, 0, kPack});
  const std::vector<parverify::LanePlan> lanes = {{readers, media::Media::Unknown}};
  uint64_t verified = 0;
  for (auto _ : state) {
    parverify::run_ordered(
        std::span<const parverify::Job>(jobs), std::span<const parverify::LanePlan>(lanes),
        [&](size_t i) { return c.storage->get_bounded(packs::pack_key(hex::encode(c.packs[i])), kPack); },
        [&](size_t i, Result<std::optional<Bytes>>&& r) {
          return r.ok() && *r && (*r)->size() == kPack && crypto::blake3(**r) == c.packs[i];
        },
        [&](size_t, bool ok) {
          verified += ok ? 1 : 0;
          return true;
        });
  }
  if (verified != c.packs.size() * state.iterations()) state.SkipWithError("a pack did not verify");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.packs.size() * kPack));
  state.counters["peak_rss_mib"] = bench::peak_rss_mib();
}
BENCHMARK(BM_VerifyPacks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
