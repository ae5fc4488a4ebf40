// Filling one pool disk with objects: every verified write saves the whole pool
// index, so the cost of one more object grows with the objects already there.
// `BM_PoolFill/N` puts N small objects into an empty one-disk pool; the time per
// object at growing N shows how the fill scales. `BM_PoolIndexSave/N` is the
// index save alone for an index of N objects.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/hex.h"
#include "core/pool.h"
#include "core/util.h"
#include "tests/support/tempdir.h"

namespace {

using namespace brimlo;

StorageSpec pool_spec() {
  StorageSpec::Pool p;
  p.name = "bench";
  p.reserve_percent = 0;
  p.min_reserve_bytes = 0;
  return StorageSpec{p};
}

PoolIdentity identity() {
  std::array<uint8_t, 32> key{};
  key.fill(3);
  return PoolIdentity::derive(crypto::SecretKey(key), "vault", "bench");
}

std::string key_of(size_t i) {
  std::string name = hex::encode(crypto::blake3(crypto::as_bytes(std::to_string(i))));
  return "chunks/" + name.substr(0, 2) + "/" + name;
}

void BM_PoolFill(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> bytes(64, 1);
  for (auto _ : state) {
    state.PauseTiming();
    brimlo::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "vol" / "disk");
    pool::ScopedVolumeRoots roots({{dir.path() / "vol", 1}});
    auto pool = std::move(PoolStorage::open(pool_spec(), dir.path(), identity())).value();
    if (!pool->add_disk_at(dir.path() / "vol" / "disk", "disk", "").ok()) state.SkipWithError("add disk");
    state.ResumeTiming();
    for (size_t i = 0; i < n; ++i)
      if (!pool->put_if_absent(key_of(i), bytes).ok()) state.SkipWithError("put");
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_object"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoolFill)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PoolIndexSave(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  PoolIndex idx;
  idx.pool_id = std::string(64, 'a');
  for (size_t i = 0; i < n; ++i) idx.objects[key_of(i)] = ObjectEntry{std::string(32, 'd'), 64, {}, {{std::string(32, 'd'), 1'700'000'000}}};
  brimlo::testing::TempDir dir;
  for (auto _ : state) {
    if (!util::write_atomic(dir.path() / "pool.json", idx.text()).ok()) state.SkipWithError("save");
  }
  state.SetItemsProcessed(static_cast<int64_t>(n) * state.iterations());
}
BENCHMARK(BM_PoolIndexSave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
