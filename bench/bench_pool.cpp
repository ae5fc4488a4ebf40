// Filling one pool disk with objects. Each verified write is a whole-file write
// with its syncs; the pool index is saved at most once a second during a fill
// (less often while saves are slow) and once more on closing, so the time per
// object should not grow with the objects already there. `BM_PoolFill/N` puts N small objects into an empty
// one-disk pool and closes it; `BM_PoolIndexSave/N` is one index save alone for
// an index of N objects.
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

// 64 bytes that differ per object, and the key named by their hash: a pool checks
// what it reads back against the name.
std::pair<std::string, std::vector<uint8_t>> object_of(size_t i) {
  std::vector<uint8_t> bytes(64, 1);
  std::string n = std::to_string(i);
  std::copy(n.begin(), n.end(), bytes.begin());
  std::string name = hex::encode(crypto::blake3(bytes));
  return {"chunks/" + name.substr(0, 2) + "/" + name, std::move(bytes)};
}

void BM_PoolFill(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> objects;
  for (size_t i = 0; i < n; ++i) objects.push_back(object_of(i));
  for (auto _ : state) {
    state.PauseTiming();
    brimlo::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "vol" / "disk");
    pool::ScopedVolumeRoots roots({{dir.path() / "vol", 1}});
    auto opened = PoolStorage::open(pool_spec(), dir.path(), identity());
    if (!opened.ok()) {
      state.SkipWithError(opened.error().full().c_str());
      break;
    }
    auto pool = std::move(opened).value();
    if (auto added = pool->add_disk_at(dir.path() / "vol" / "disk", "disk", ""); !added.ok()) {
      state.SkipWithError(added.error().full().c_str());
      break;
    }
    state.ResumeTiming();
    for (const auto& [key, bytes] : objects)
      if (auto put = pool->put_if_absent(key, bytes); !put.ok()) {
        state.SkipWithError(put.error().full().c_str());
        break;
      }
    // Closing saves what the fill left due; it belongs to the fill's cost.
    pool.reset();
  }
  state.counters["per_object"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall time: the syncs, not the processor, take most of it.
BENCHMARK(BM_PoolFill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
