// Chunker and packer throughput per core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/chunking.h"
#include "core/pack.h"

namespace {

using namespace brimlo;

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return v;
}

void BM_Chunker(benchmark::State& state) {
  auto data = random_bytes(64 << 20);
  chunking::ChunkerParams p;
  for (auto _ : state) {
    auto c = chunking::Chunker::make(std::make_unique<io::SpanReader>(data), p);
    size_t n = 0;
    while (auto item = c->next()) n += (*item)->size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Chunker)->Unit(benchmark::kMillisecond);

void BM_PackIncompressible(benchmark::State& state) {
  auto data = random_bytes(1 << 20);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    pack::pack_into(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_PackIncompressible);

void BM_PackCompressible(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>('a' + rng() % 4);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    pack::pack_into(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_PackCompressible);

}  // namespace
